#include "ftpserver.h"
#include "skip.h"
#include "tablerows.h"
#include "testcerts.h"
#include "trustedkeys.h"
#include "wininet.h"

#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// FTP over TLS, explicit and implicit, against pyftpdlib's TLS handler and vsftpd, with
// certificates made for the run: what is verified, trusted, pinned and refused, and that no user
// name or password reaches a server before it is.
class tst_FtpTls : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void connects_data();
    void connects();
    void commandLine_data();
    void commandLine();
    void vsftpdWantsSessionReuse();
    void concurrentTrustKeepsEveryServer();

private:
    // The server for a "explicit CERT", "implicit CERT" or "plain" cell, logging its commands;
    // "proxy" at the end starts tinyproxy beside it.
    std::unique_ptr<FtpServerPeer> server(const QString &cell);
    QStringList loggedCommands() const;

    TestCertificates m_certs;
    QTemporaryDir m_dir;
};

// Cells: server :: scheme :: CA file :: the trust answer ("yes", "no", none: no question), and
// "pin=CERT" to have trusted CERT before :: error :: what must hold (transfer: listing, get and
// put compared by SHA-256; quiet: no USER or PASS reached the server; pinned / unpinned: the
// known_hosts line; shown=CERTS: the fingerprints of these in the error's detail).
static const char connectTable[] = R"(
explicit, verified by the CA :: explicit server :: ftpes :: ca :: :: 0 :: transfer unpinned
implicit, verified by the CA :: implicit server :: ftps :: ca :: :: 0 :: transfer unpinned
host name must match :: explicit named :: ftpes :: ca :: :: 12045 :: quiet unpinned shown=named
self-signed, No :: explicit self :: ftpes :: :: no :: 12045 :: quiet unpinned shown=self
self-signed, Yes pins it :: explicit self :: ftpes :: :: yes :: 0 :: transfer pinned
changed key refused, also on Yes :: explicit replaced :: ftpes :: :: yes pin=self :: 12169
    :: quiet shown=self,replaced
plain server, TLS required :: plain :: ftpes :: :: :: 12003 :: quiet
implicit TLS, plain server :: plain :: ftps :: :: :: 12157 :: quiet
)";

void tst_FtpTls::initTestCase()
{
    QVERIFY2(m_certs.made(), "openssl could not make the test certificates");
    setTrustedKeysPath(m_dir.filePath("known_hosts").toStdString());
    FtpSetTimeouts({10, 10, 10});
}

void tst_FtpTls::init()
{
    QFile::remove(QString::fromStdString(trustedKeysPath()));
    QFile::remove(m_dir.filePath("log"));
}

std::unique_ptr<FtpServerPeer> tst_FtpTls::server(const QString &cell)
{
    QStringList args{"--log", m_dir.filePath("log")};
    const QString mode = cell.section(' ', 0, 0), cert = cell.section(' ', 1, 1);
    if (mode != "plain")
        args << "--tls" << mode << "--cert" << m_certs.pem(cert) << "--key" << m_certs.key(cert);
    return std::make_unique<FtpServerPeer>(args, cell.endsWith(" proxy"));
}

QStringList tst_FtpTls::loggedCommands() const
{
    return QString::fromLatin1(readFile(m_dir.filePath("log"))).split('\n', Qt::SkipEmptyParts);
}

void tst_FtpTls::connects_data()
{
    QTest::addColumn<QStringList>("row");
    for (const QStringList &row : tableRows(connectTable))
        QTest::newRow(qPrintable(row[0])) << row;
}

void tst_FtpTls::connects()
{
    QFETCH(QStringList, row);
    const QStringList checks = row.value(6).split(' ', Qt::SkipEmptyParts);
    const auto peer = server(row[1]);
    REQUIRE_FTP_SERVER(*peer);
    const QByteArray payload = QByteArray::number(QRandomGenerator::global()->generate64()) +
                               QByteArray(300000, 'p') + "\r\n\0end";
    QVERIFY(peer->writeFile(QString(FtpServerPeer::home) + "/payload.bin", payload));
    const std::string hostPort = peer->server().toStdString();
    for (const QString &answer : row[4].split(' ', Qt::SkipEmptyParts))
        if (answer.startsWith("pin="))
            QVERIFY(savePinnedKey(hostPort, {m_certs.pin(answer.mid(4)).toStdString(),
                                             m_certs.fingerprint(answer.mid(4)).toStdString()}));
    FtpSetCertificateAuthorities(row[3] == "ca" ? m_certs.pem("ca").toUtf8().constData() : "");

    FtpCallObserver observer;
    int asked = 0;
    if (row[4].contains("yes") || row[4].contains("no"))
        observer.trust = [&](const ServerIdentity &id) {
            ++asked;
            return id.fingerprint == m_certs.fingerprint("self").toStdString() &&
                   row[4].contains("yes");
        };
    const QString server = row[2] + "://" + peer->server();
    const HINTERNET open = InternetOpenA("test", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    HINTERNET connect = 0;
    {
        const FtpObserverScope scope(observer);
        connect = InternetConnectA(open, server.toUtf8().constData(), 0, FtpServerPeer::user,
                                   FtpServerPeer::password, INTERNET_SERVICE_FTP,
                                   INTERNET_FLAG_PASSIVE, 0);
    }
    const DWORD error = connect ? 0 : GetLastError();
    const QString detail = QString::fromStdString(FtpLastErrorDetail());
    const auto closeHandles = qScopeGuard([&] {
        InternetCloseHandle(connect);
        InternetCloseHandle(open);
    });
    QVERIFY2(error == row[5].toUInt(), qPrintable(QString::number(error) + ' ' + detail));
    // A changed key is never put to the question.
    QCOMPARE(asked, int(row[4].contains("yes") || row[4].contains("no")) * (error != 12169));
    for (const QString &cert :
         checks.filter("shown=").value(0).mid(6).split(',', Qt::SkipEmptyParts))
        QVERIFY2(detail.contains(m_certs.fingerprint(cert)), qPrintable(detail));
    if (checks.contains("quiet")) {
        const QStringList commands = loggedCommands();
        QVERIFY2(!commands.contains("USER") && !commands.contains("PASS"),
                 qPrintable(commands.join(' ')));
    }
    if (checks.contains("unpinned"))
        QVERIFY(!findPinnedKey(hostPort));
    if (checks.contains("pinned"))
        QCOMPARE(QString::fromStdString(findPinnedKey(hostPort).value_or(PinnedKey{}).pin),
                 m_certs.pin("self"));
    if (!checks.contains("transfer"))
        return;

    WIN32_FIND_DATA data;
    const HINTERNET find = FtpFindFirstFileA(connect, "*.*", &data, 0, 0);
    QVERIFY2(find, qPrintable(QString::number(GetLastError())));
    QCOMPARE(QString::fromStdString(data.cFileName), QString("payload.bin"));
    InternetCloseHandle(find);
    QTemporaryDir local;
    const QByteArray got = local.filePath("got.bin").toUtf8(),
                     put = local.filePath("put.bin").toUtf8();
    QVERIFY(FtpGetFileA(connect, "payload.bin", got.constData(), false, 0, FTP_TRANSFER_TYPE_BINARY,
                        0));
    QVERIFY(readFile(got) == payload);
    QVERIFY(writeFile(put, payload + "up"));
    QVERIFY(FtpPutFileA(connect, put.constData(), "up.bin", FTP_TRANSFER_TYPE_BINARY, 0));
    QVERIFY(peer->readFile(QString(FtpServerPeer::home) + "/up.bin") == payload + "up");
    // Trusted once, trusted again without a question.
    if (checks.contains("pinned")) {
        const HINTERNET again = InternetConnectA(open, server.toUtf8().constData(), 0,
                                                 FtpServerPeer::user, FtpServerPeer::password,
                                                 INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0);
        QVERIFY2(again, qPrintable(QString::number(GetLastError())));
        InternetCloseHandle(again);
    }
}

// Cells: server :: arguments ({url}: ftpes://user:password@server, {ca}: the CA file, {local}: a
// folder, {proxy}: tinyproxy) :: exit code :: text the error output must contain.
static const char cliTable[] = R"(
unverified refused, fingerprint shown :: explicit self :: ls {url}/ :: 1
    :: SHA-256 fingerprint: {self}
trust-new pins on first use :: explicit self :: ls {url}/ --trust-new :: 0 :: {self}
private CA given :: explicit server :: ls {url}/ --cacert {ca} :: 0 ::
changed key refused despite trust-new :: explicit replaced :: ls {url}/ --trust-new :: 1
    :: Offered SHA-256 fingerprint: {replaced}
trust-new through an HTTP proxy :: explicit self proxy :: get {url}/p.txt {local} --trust-new
    {proxy} :: 0 :: {self}
)";

void tst_FtpTls::commandLine_data()
{
    QTest::addColumn<QStringList>("row");
    for (const QStringList &row : tableRows(cliTable))
        QTest::newRow(qPrintable(row[0])) << row;
}

void tst_FtpTls::commandLine()
{
    QFETCH(QStringList, row);
    const auto peer = server(row[1]);
    REQUIRE_FTP_SERVER(*peer);
    QTemporaryDir config;
    if (row[0].startsWith("changed")) { // trusted before, in the command's own known_hosts
        QVERIFY(QDir().mkpath(config.filePath("velmaric")));
        QVERIFY(writeFile(config.filePath("velmaric/known_hosts"),
                          (peer->server() + ' ' + m_certs.pin("self") + '\n').toUtf8()));
    }
    const QString url = QStringLiteral("ftpes://%1:%2@%3")
                            .arg(FtpServerPeer::user, FtpServerPeer::password, peer->server());
    QStringList args{"ftp"};
    QVERIFY(peer->writeFile(QString(FtpServerPeer::home) + "/p.txt", "through the proxy"));
    for (QString a : row[2].split(' '))
        args << (a == "{proxy}" ? QStringList{"--proxy", peer->proxy()}
                                : QStringList{a.replace("{url}", url)
                                                  .replace("{ca}", m_certs.pem("ca"))
                                                  .replace("{local}", config.path())});
    QProcess cli;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", config.path());
    cli.setProcessEnvironment(env);
    cli.start(QStringLiteral(VELMARIC_CLI_PATH), args);
    QVERIFY(cli.waitForFinished(60000));
    const QString err = QString::fromUtf8(cli.readAllStandardError());
    QVERIFY2(cli.exitCode() == row[3].toInt(), qPrintable(err));
    QString want = row.value(4);
    for (const char *cert : {"self", "replaced"})
        want.replace(QString("{%1}").arg(cert), m_certs.fingerprint(cert));
    QVERIFY2(err.contains(want), qPrintable(err));
    QVERIFY(!err.contains(FtpServerPeer::password));
    const bool pinned =
        readFile(config.filePath("velmaric/known_hosts")).contains(m_certs.pin("self").toUtf8());
    QCOMPARE(pinned, row[0].startsWith("trust-new") || row[0].startsWith("changed"));
    if (row[2].startsWith("get"))
        QCOMPARE(readFile(config.filePath("p.txt")), QByteArray("through the proxy"));
}

// vsftpd, as Debian ships it, wants every data connection to resume the control connection's
// TLS session (require_ssl_reuse): listing and get must work all the same.
void tst_FtpTls::vsftpdWantsSessionReuse()
{
    if (geteuid() != 0)
        VELMARIC_SKIP("vsftpd must be started as root");
    if (!QFile::exists("/usr/sbin/vsftpd"))
        VELMARIC_SKIP("vsftpd is not installed");
    QTemporaryDir root;
    QVERIFY(QDir().mkpath(root.filePath("pub")) && QDir().mkpath(root.filePath("empty")));
    const QByteArray payload(200000, 'v');
    QVERIFY(writeFile(root.filePath("pub/v.bin"), payload));
    // The anonymous user reads what it serves; vsftpd refuses a root it could write to.
    QVERIFY(!::chmod(QFile::encodeName(root.path()), 0755) &&
            !::chmod(QFile::encodeName(root.filePath("pub/v.bin")), 0444));
    QTcpServer probe; // a free port; vsftpd takes it once this one lets go
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    const QString conf = root.filePath("vsftpd.conf");
    QVERIFY(writeFile(
        conf,
        QStringLiteral(
            "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=%1\nbackground=NO\n"
            "anonymous_enable=YES\nno_anon_password=YES\nanon_root=%2\nlocal_enable=NO\n"
            "secure_chroot_dir=%2/empty\nseccomp_sandbox=NO\nrun_as_launching_user=NO\n"
            "ssl_enable=YES\nallow_anon_ssl=YES\nforce_anon_logins_ssl=YES\n"
            "force_anon_data_ssl=YES\nrequire_ssl_reuse=YES\nssl_ciphers=HIGH\n"
            "rsa_cert_file=%3\nrsa_private_key_file=%4\nxferlog_enable=NO\n")
            .arg(port)
            .arg(root.path(), m_certs.pem("server"), m_certs.key("server"))
            .toUtf8()));
    QProcess vsftpd;
    vsftpd.setProcessChannelMode(QProcess::ForwardedChannels);
    vsftpd.start("/usr/sbin/vsftpd", {conf});
    const auto stop = qScopeGuard([&] {
        vsftpd.kill();
        vsftpd.waitForFinished();
    });
    // Up once it accepts a connection.
    const auto accepting = [port] {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, port);
        return s.waitForConnected(200);
    };
    QTRY_VERIFY_WITH_TIMEOUT(accepting(), 10000);

    FtpSetCertificateAuthorities(m_certs.pem("ca").toUtf8().constData());
    const HINTERNET open = InternetOpenA("test", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    const QByteArray server = QStringLiteral("ftpes://127.0.0.1:%1").arg(port).toUtf8();
    const HINTERNET connect = InternetConnectA(open, server.constData(), 0, "", "",
                                               INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0);
    const auto closeHandles = qScopeGuard([&] {
        InternetCloseHandle(connect);
        InternetCloseHandle(open);
    });
    QVERIFY2(connect, qPrintable(QString::number(GetLastError()) + ' ' +
                                 QString::fromStdString(FtpLastErrorDetail())));
    QVERIFY(FtpSetCurrentDirectoryA(connect, "/pub"));
    WIN32_FIND_DATA data;
    const HINTERNET find = FtpFindFirstFileA(connect, "*.*", &data, 0, 0);
    QVERIFY2(find, qPrintable(QString::number(GetLastError())));
    QCOMPARE(QString::fromStdString(data.cFileName), QString("v.bin"));
    InternetCloseHandle(find);
    QTemporaryDir local;
    for (int round = 0; round < 2; ++round) { // the session resumed more than once
        const QByteArray got = local.filePath("v.bin").toUtf8();
        QVERIFY2(
            FtpGetFileA(connect, "v.bin", got.constData(), false, 0, FTP_TRANSFER_TYPE_BINARY, 0),
            qPrintable(QString::number(GetLastError())));
        QCOMPARE(readFile(got), payload);
    }
}

// Processes trusting different servers at once (two `--trust-new` runs side by side): every
// server's line survives.
void tst_FtpTls::concurrentTrustKeepsEveryServer()
{
    constexpr int processes = 8, serversEach = 25;
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            bool saved = true;
            for (int k = 0; k < serversEach; ++k)
                saved = savePinnedKey(QString("host%1-%2:21").arg(p).arg(k).toStdString(),
                                      {"sha256//x", ""}) &&
                        saved;
            ::_exit(saved ? 0 : 1);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QCOMPARE(status, 0);
    }
    const QByteArray text = readFile(QString::fromStdString(trustedKeysPath()));
    QCOMPARE(text.count('\n'), processes * serversEach);
    for (int p = 0; p < processes; ++p)
        QVERIFY(findPinnedKey(QString("host%1-%2:21").arg(p).arg(serversEach - 1).toStdString()));
}

QTEST_GUILESS_MAIN(tst_FtpTls)
#include "tst_ftptls.moc"
