// SftpSession, and velmaric-cli ftp with sftp:// URLs, against a real OpenSSH sshd on loopback
// (tests/peers/sshserver.h).
#include "ftpserver.h"
#include "sftpsession.h"
#include "skip.h"
#include "sshserver.h"
#include "tablerows.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

#include <fcntl.h>
#include <unistd.h>

namespace {

// What the failed call left for the user to read: our sentence, or the server's SFTP status.
QString lastText()
{
    const FtpLastError e = FtpSaveLastError();
    return QString::fromStdString(e.detail + e.responseText);
}

QByteArray pattern(qsizetype size)
{
    QByteArray b(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        b[i] = char((i * 131 + i / 4099) & 0xff);
    return b;
}

} // namespace

// velmaric-cli ftp, with HOME the user's home below. In arguments {url} stands for
// sftp://velmaric:secret@127.0.0.1:port, {keys} for the same without the password (an ed25519
// key is made for it), {local} for a local folder. Cells: known_hosts before the run ("known",
// "none" or "changed") :: arguments :: exit code :: output :: text the error output must contain
// (none: empty) :: "local:NAME" or "server:NAME", "=" and the contents.
static const char cliTable[] = R"(
ls :: known :: ls {url}/one :: 0 :: 128\tf.txt\n
ls absolute :: known :: ls {url}/%2F{home}/one :: 0 :: 128\tf.txt\n
get :: known :: get {url}/b.txt {local}/b.txt :: 0 :: :: :: local:b.txt=bee
get with the user's key :: known :: get {keys}/one/f.txt {local} :: 0 :: :: :: local:f.txt=eff
put :: known :: put {local}/up.txt {url}/one/ :: 0 :: :: :: server:one/up.txt=up\n
get missing :: known :: get {url}/nope {local}/nope :: 1 :: :: FtpGetFile Extd Err: 2 Opening
bad password :: known :: ls sftp://velmaric:nope@{host}/ :: 1 :: ::
    InternetConnect Err: 12015\nSSH login as velmaric at
unknown host refused :: none :: ls {url}/ :: 1 :: :: InternetConnect Err: 12045\nThe SSH host key \
    of [127.0.0.1]:{port} is not known: ssh-ed25519 SHA256:
unknown host, --trust-new :: none :: get {url}/b.txt {local}/t.txt --trust-new :: 0 ::
    :: Trusting 127.0.0.1:{port} from now on: SHA-256 fingerprint SHA256: :: local:t.txt=bee
changed key refused with --trust-new :: changed :: ls {url}/ --trust-new :: 1 :: ::
    InternetConnect Err: 12169\nThe SSH host key of [127.0.0.1]:{port} has CHANGED
)";

class TestSftpSession : public QObject {
    Q_OBJECT

    SshServerPeer m_peer;
    QTemporaryDir m_client; // the user's home: .ssh/known_hosts and keys

    QString ssh(const QString &name = {}) const { return m_client.path() + "/.ssh/" + name; }

    SftpLogin sshLogin(bool withPassword = true) const
    {
        SftpLogin l;
        l.host = "127.0.0.1";
        l.port = m_peer.port();
        l.user = SshServerPeer::user;
        l.password = withPassword ? SshServerPeer::password : "";
        l.files.home = m_client.path().toStdString();
        l.timeouts = {20, 60, 20};
        return l;
    }
    void knowServer() { QVERIFY(writeFile(ssh("known_hosts"), m_peer.knownHostsLine())); }
    // velmaric-cli ftp with args, HOME the user's home.
    void startCli(QProcess &cli, const QStringList &args)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", m_client.path());
        env.remove("SSH_AUTH_SOCK");
        cli.setProcessEnvironment(env);
        cli.start(QStringLiteral(VELMARIC_CLI_PATH), QStringList{"ftp"} + args);
    }

private Q_SLOTS:
    void initTestCase()
    {
        REQUIRE_SSH_SERVER(m_peer);
        QVERIFY(QDir().mkpath(ssh()));
        QVERIFY(writeFile(m_peer.home("one/f.txt"), "eff") &&
                writeFile(m_peer.home("b.txt"), "bee"));
    }
    void init()
    {
        knowServer();
        for (const char *key : {"id_ed25519", "id_ecdsa", "id_rsa"}) {
            QFile::remove(ssh(key));
            QFile::remove(ssh(key) + ".pub");
        }
    }

    // Password logins are covered by every other case, a refused one and an ed25519 key by the
    // cli rows.
    void login_data()
    {
        QTest::addColumn<QString>("keyType"); // "none": neither key nor password
        QTest::addColumn<QString>("passphrase");
        QTest::addColumn<DWORD>("error");
        QTest::addColumn<QString>("message");
        QTest::newRow("rsa key, SHA-2 signature") << "rsa"
                                                  << "" << ERROR_SUCCESS << "";
        QTest::newRow("key with a passphrase, none asked")
            << "ed25519"
            << "pass phrase" << ERROR_INTERNET_LOGIN_FAILURE << "has a passphrase";
        QTest::newRow("no key at all") << "none"
                                       << "" << ERROR_INTERNET_LOGIN_FAILURE << "no key in ~/.ssh";
    }
    void login()
    {
        QFETCH(QString, keyType);
        QFETCH(QString, passphrase);
        QFETCH(DWORD, error);
        QFETCH(QString, message);
        if (keyType != "none") {
            const QString file = ssh("id_" + keyType);
            QVERIFY(SshServerPeer::keygen(keyType, file, passphrase));
            QVERIFY(m_peer.authorize(file));
        }
        SftpSession s(sshLogin(false));
        QCOMPARE(s.connect(), error);
        QVERIFY2(lastText().contains(message), qPrintable(lastText()));
        if (!error)
            QCOMPARE(QString::fromStdString(s.loginDirectory()), m_peer.home());
    }

    // A known server, an unknown one refused and the trusted first use are covered by the cli
    // rows; here the trust question itself.
    void hostKey_data()
    {
        QTest::addColumn<QString>("knownHosts"); // "hashed", "other key", "empty"
        QTest::addColumn<int>("answer"); // to the trust question: -1 none installed, 0 no, 1 yes
        QTest::addColumn<DWORD>("error");
        QTest::addColumn<QString>("message");
        QTest::newRow("known, hashed entry") << "hashed" << -1 << ERROR_SUCCESS << "";
        QTest::newRow("unknown, trusted") << "empty" << 1 << ERROR_SUCCESS << "";
        QTest::newRow("unknown, not trusted")
            << "empty" << 0 << ERROR_INTERNET_INVALID_CA << "is not known";
        QTest::newRow("changed, refused without a question")
            << "other key" << 1 << ERROR_INTERNET_SEC_INVALID_CERT << "has CHANGED";
    }
    void hostKey()
    {
        QFETCH(QString, knownHosts);
        QFETCH(int, answer);
        QFETCH(DWORD, error);
        QFETCH(QString, message);
        const QString file = ssh("known_hosts"), other = m_client.path() + "/other";
        QByteArray otherFingerprint;
        if (knownHosts == "empty") {
            QVERIFY(writeFile(file, {}));
        } else if (knownHosts == "hashed") {
            QProcess hash;
            hash.start("ssh-keygen", {"-q", "-H", "-f", file});
            QVERIFY(hash.waitForFinished() && hash.exitCode() == 0);
            QVERIFY(readFile(file).startsWith("|1|"));
        } else {
            QVERIFY(writeFile(file, m_peer.knownHostsLine(other)));
            QProcess print;
            print.start("ssh-keygen", {"-l", "-f", other + ".pub"});
            QVERIFY(print.waitForFinished());
            otherFingerprint = print.readAllStandardOutput().split(' ').value(1);
        }
        FtpCallObserver observer;
        int asked = 0;
        if (answer >= 0)
            observer.trust = [&](const ServerIdentity &key) {
                ++asked;
                [&] {
                    QCOMPARE(QString::fromStdString(key.hostPort),
                             QStringLiteral("127.0.0.1:%1").arg(m_peer.port()));
                    QVERIFY(key.kind == ServerIdentity::Kind::SshHostKey);
                    QVERIFY(key.fingerprint.rfind("SHA256:", 0) == 0);
                }();
                return answer == 1;
            };
        SftpSession s(sshLogin());
        {
            const FtpObserverScope scope(observer);
            QCOMPARE(s.connect(), error);
        }
        const QString text = lastText();
        QVERIFY2(text.contains(message), qPrintable(text));
        QCOMPARE(asked, int(answer >= 0 && knownHosts == "empty"));
        if (knownHosts == "other key") {
            QVERIFY2(text.contains(QString::fromUtf8(otherFingerprint)), qPrintable(text));
            QCOMPARE(text.count("SHA256:"), 2);
        }
        if (!error && knownHosts == "empty") { // added: known next time
            SftpSession again(sshLogin());
            QCOMPARE(again.connect(), ERROR_SUCCESS);
        }
    }

    void listAndTransfer()
    {
        QVERIFY(QDir().mkpath(m_peer.home("sub dir")));
        const QByteArray data = pattern(3 * 1024 * 1024 + 12345);
        QVERIFY(writeFile(m_peer.home("data.bin"), data) && writeFile(m_peer.home("empty"), {}));
        SftpSession s(sshLogin());
        QCOMPARE(s.connect(), ERROR_SUCCESS);
        const std::string home = s.loginDirectory();

        std::vector<FtpListEntry> entries;
        QCOMPARE(s.list(home, entries), ERROR_SUCCESS);
        QMap<QString, bool> seen;
        for (const auto &e : entries)
            seen[QString::fromStdString(e.name)] = e.directory;
        QVERIFY(seen.contains("data.bin") && !seen["data.bin"]);
        QVERIFY(seen.contains("sub dir") && seen["sub dir"]);
        QVERIFY(!seen.contains(".") && !seen.contains(".."));

        QTemporaryDir local;
        for (const char *name : {"data.bin", "empty"}) {
            const QString target = local.filePath(name);
            const int fd = ::open(QFile::encodeName(target), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            QCOMPARE(s.get(home + "/" + name, fd, false), ERROR_SUCCESS);
            ::close(fd);
            QVERIFY(readFile(target) == readFile(m_peer.home(name)));
        }

        const int in = ::open(QFile::encodeName(local.filePath("data.bin")), O_RDONLY);
        QCOMPARE(s.put(in, quint64(data.size()), home + "/sub dir/up.bin", false), ERROR_SUCCESS);
        ::close(in);
        QVERIFY(readFile(m_peer.home("sub dir/up.bin")) == data);

        std::string current;
        QCOMPARE(s.changeDirectory(home + "/sub dir/../sub dir", current), ERROR_SUCCESS);
        QCOMPARE(QString::fromStdString(current), m_peer.home("sub dir"));
        QCOMPARE(s.changeDirectory(home + "/data.bin", current), ERROR_INTERNET_EXTENDED_ERROR);
        QCOMPARE(s.makeDirectory(home + "/made"), ERROR_SUCCESS);
        QCOMPARE(s.rename(home + "/sub dir/up.bin", home + "/made/moved"), ERROR_SUCCESS);
        QVERIFY(QFile::exists(m_peer.home("made/moved")));
        QCOMPARE(s.deleteFile(home + "/made/moved"), ERROR_SUCCESS);
        QCOMPARE(s.removeDirectory(home + "/made"), ERROR_SUCCESS);
        QVERIFY(!QFile::exists(m_peer.home("made")));
    }

    // Cancel ends a transfer at once; the next call works on a new connection.
    void cancel_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::newRow("get") << false;
        QTest::newRow("put") << true;
    }
    void cancel()
    {
        QFETCH(bool, upload);
        const QByteArray data = pattern(32 * 1024 * 1024);
        QTemporaryDir local;
        QVERIFY(writeFile(m_peer.home("big"), data) && writeFile(local.filePath("big"), data));
        SftpSession s(sshLogin());
        QCOMPARE(s.connect(), ERROR_SUCCESS);
        FtpCallObserver observer;
        std::uint64_t last = 0;
        observer.progress = [&](std::uint64_t done, std::uint64_t) {
            last = done;
            observer.cancelled = true;
        };
        std::optional<FtpObserverScope> scope(std::in_place, observer);
        const int fd = upload ? ::open(QFile::encodeName(local.filePath("big")), O_RDONLY)
                              : ::open(QFile::encodeName(local.filePath("got")), O_WRONLY | O_CREAT,
                                       0644);
        const DWORD error = upload
                                ? s.put(fd, quint64(data.size()), s.loginDirectory() + "/up", false)
                                : s.get(s.loginDirectory() + "/big", fd, false);
        ::close(fd);
        QCOMPARE(error, ERROR_INTERNET_OPERATION_CANCELLED);
        QVERIFY(last < quint64(data.size()));
        scope.reset();
        std::vector<FtpListEntry> entries;
        QCOMPARE(s.list(s.loginDirectory(), entries), ERROR_SUCCESS);
    }

    // A peer that takes the connection but never speaks SSH: the connect time-out ends it.
    void silentServer()
    {
        QTcpServer silent; // never accepts: the kernel completes the handshake all the same
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        SftpLogin l = sshLogin();
        l.port = silent.serverPort();
        l.timeouts.connectSeconds = 0.5;
        SftpSession s(l);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(s.connect(), ERROR_INTERNET_TIMEOUT);
        QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
    }

    // Through an HTTP proxy's CONNECT tunnel (tinyproxy, started beside an FTP peer) and
    // through SOCKS5, the server's name resolved here or by the proxy (socks5relay.py).
    void proxy_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::newRow("http") << "http";
        QTest::newRow("socks5") << "socks5";
        QTest::newRow("socks5h") << "socks5h";
    }
    void proxy()
    {
        QFETCH(QString, scheme);
        std::optional<FtpServerPeer> ftp;
        QProcess socks;
        const auto line = [&socks] {
            while (!socks.canReadLine() && socks.waitForReadyRead(10000))
                ;
            return socks.readLine().trimmed();
        };
        QString address;
        if (scheme == "http") {
            ftp.emplace(QStringList{}, true);
            REQUIRE_FTP_SERVER(*ftp);
            address = ftp->proxy();
        } else {
            socks.start("/usr/bin/python3", {SOCKS5RELAY_SCRIPT});
            address = "127.0.0.1:" + line().split(' ').value(1);
        }
        SftpLogin l = sshLogin();
        l.proxy = (scheme + "://" + address).toStdString();
        SftpSession s(l);
        QCOMPARE(s.connect(), ERROR_SUCCESS);
        std::vector<FtpListEntry> entries;
        QCOMPARE(s.list(s.loginDirectory(), entries), ERROR_SUCCESS);
        if (scheme != "http") { // the tunnel went through the proxy
            QCOMPARE(line(), "CONNECT 127.0.0.1 " + QByteArray::number(m_peer.port()));
        }
        socks.kill();
        socks.waitForFinished();
    }

    void cli_data()
    {
        QTest::addColumn<QStringList>("row");
        for (const QStringList &row : tableRows(cliTable))
            QTest::newRow(qPrintable(row[0])) << row;
    }
    void cli()
    {
        QFETCH(QStringList, row);
        if (row[1] == "none")
            QFile::remove(ssh("known_hosts"));
        else if (row[1] == "changed")
            QVERIFY(
                writeFile(ssh("known_hosts"), m_peer.knownHostsLine(m_client.filePath("other"))));
        if (row[2].contains("{keys}"))
            QVERIFY(SshServerPeer::keygen("ed25519", ssh("id_ed25519")) &&
                    m_peer.authorize(ssh("id_ed25519")));
        QTemporaryDir local;
        QVERIFY(writeFile(local.filePath("up.txt"), "up\n"));
        const QString host = m_peer.server();
        const auto fill = [&](QString s) {
            return s
                .replace("{url}", QStringLiteral("sftp://%1:%2@%3")
                                      .arg(SshServerPeer::user, SshServerPeer::password, host))
                .replace("{keys}", QStringLiteral("sftp://%1@%2").arg(SshServerPeer::user, host))
                .replace("{host}", host)
                .replace("{port}", QString::number(m_peer.port()))
                .replace("{home}", m_peer.home().mid(1))
                .replace("{local}", local.path());
        };
        QStringList args;
        for (const QString &a : row[2].split(' '))
            args << fill(a);
        const QString err = fill(row.value(5)), file = row.value(6);
        QProcess cli;
        startCli(cli, args);
        QVERIFY2(cli.waitForFinished(60000), "velmaric-cli did not finish");
        const QString stdErr = QString::fromUtf8(cli.readAllStandardError());
        QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
        QVERIFY2(cli.exitCode() == row[3].toInt(), qPrintable(stdErr));
        QCOMPARE(QString::fromUtf8(cli.readAllStandardOutput()), row.value(4));
        QVERIFY2(err.isEmpty() ? stdErr.isEmpty() : stdErr.contains(err), qPrintable(stdErr));
        QVERIFY2(!stdErr.contains(SshServerPeer::password), "the password was shown");
        const QString where = file.section('=', 0, 0);
        if (!file.isEmpty())
            QCOMPARE(readFile(where.startsWith("local:") ? local.filePath(where.mid(6))
                                                         : m_peer.home(where.mid(7))),
                     file.section('=', 1).toUtf8());
        if (args.removeAll("--trust-new") && !cli.exitCode()) { // known from now on
            startCli(cli, args);
            QVERIFY(cli.waitForFinished(60000));
            QCOMPARE(cli.exitCode(), 0);
        }
    }

    // The server dies while the CLI's Get runs: it fails at once, and the local file it was to
    // replace keeps its old contents, with nothing else left beside it.
    void cliServerKilledMidGet()
    {
        SshServerPeer peer;
        REQUIRE_SSH_SERVER(peer);
        QVERIFY(SshServerPeer::keygen("ed25519", ssh("id_ed25519")) &&
                peer.authorize(ssh("id_ed25519")));
        QVERIFY(writeFile(ssh("known_hosts"), peer.knownHostsLine()));
        QFile big(peer.home("big"));
        QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(256 << 20));
        big.close();
        QTemporaryDir target;
        QVERIFY(writeFile(target.filePath("big"), "old"));

        QProcess cli;
        startCli(cli, {"get", QStringLiteral("sftp://velmaric@%1/big").arg(peer.server()),
                       target.filePath("big")});
        QVERIFY(cli.waitForStarted());
        // velmaric-cli hands over to velmaric-ftp in the same process: its write count shows
        // when the file is arriving.
        const auto written = [&] {
            QFile io(QStringLiteral("/proc/%1/io").arg(cli.processId()));
            if (!io.open(QIODevice::ReadOnly))
                return qint64(0);
            for (const QByteArray &line : io.readAll().split('\n'))
                if (line.startsWith("wchar:"))
                    return line.mid(6).trimmed().toLongLong();
            return qint64(0);
        };
        QVERIFY(QTest::qWaitFor([&] { return written() > (4 << 20); }, 30000));
        peer.kill();
        QVERIFY(cli.waitForFinished(30000));
        const QString stdErr = QString::fromUtf8(cli.readAllStandardError());
        QCOMPARE(cli.exitCode(), 1);
        QVERIFY2(stdErr.contains("FtpGetFile Err: 12030"), qPrintable(stdErr));
        QCOMPARE(readFile(target.filePath("big")), QByteArray("old"));
        QCOMPARE(
            QDir(target.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{"big"});
    }
};

QTEST_GUILESS_MAIN(TestSftpSession)
#include "tst_sftpsession.moc"
