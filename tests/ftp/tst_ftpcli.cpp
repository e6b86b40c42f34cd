#include "ftpserver.h"
#include "tablerows.h"

#include <QTcpServer>
#include <QtTest>

#include <memory>
#include <tuple>

// velmaric-cli ftp against one loopback server, directly and through tinyproxy. In arguments,
// {url} stands for ftp://user:password@127.0.0.1:port, {host} for the server without
// credentials, {local} for a temporary folder, {proxy} for "--proxy" and tinyproxy's address.
// Cells: arguments :: exit code :: output :: text the error output must contain (none: empty) ::
// "local:NAME" or "server:PATH", then "=" and the contents.
static const char cliTable[] = R"(
ls :: ls {url}/one/ :: 0 :: 128\tf.txt\n
ls absolute :: ls {url}/%2Fhome :: 0 :: 16\tvelmaric\n
ls bad password :: ls ftp://velmaric:nope@{host}/ :: 1 :: :: InternetConnect Extd Err: 530 530
ls missing folder :: ls {url}/nothere :: 1 :: :: FtpFindFirstFile Extd Err: 501 501 No such directory.
get :: get {url}/b.txt {local}/b.txt :: 0 :: :: :: local:b.txt=bee
get into a folder :: get {url}/one/f.txt {local} :: 0 :: :: :: local:f.txt=eff
get missing :: get {url}/nope.txt {local}/nope.txt :: 1 :: :: FtpGetFile Err: 12003
put, ascii, active :: put {local}/up.txt {url}/up/ --ascii --active :: 0 :: ::
    :: server:/home/velmaric/up/up.txt=up\n
put two folders up :: put {local}/up.txt {url}/../../above.txt :: 0 :: ::
    :: server:/above.txt=up\n
password from .netrc :: get ftp://velmaric@{host}/b.txt {local}/n.txt :: 0 :: :: :: local:n.txt=bee
missing argument :: get {url}/b.txt :: 2 :: :: Usage: velmaric-cli ftp
not an ftp URL :: ls http://127.0.0.1/ :: 2 :: :: not an ftp://
malformed URL, password hidden :: ls ftp://velmaric:secret@{host}/% :: 2 :: :: velmaric:***@
port out of range :: ls ftp://velmaric:secret@127.0.0.1:99999/ :: 2 :: :: not a host name
unreadable CA file :: ls {url}/ --cacert {local}/none.pem :: 2 :: :: can't read the certificate
proxy: ls :: ls {url}/one/ {proxy} :: 0 :: 128\tf.txt\n
proxy: get :: get {url}/b.txt {local}/p.txt {proxy} :: 0 :: :: :: local:p.txt=bee
proxy: put :: put {local}/up.txt {url}/up/proxied.txt {proxy} :: 0 :: ::
    :: server:/home/velmaric/up/proxied.txt=up\n
)";

class tst_FtpCli : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void commands_data();
    void commands();
    void networkTextEscaped();
    void passwordLeavesProcessList();

private:
    // Runs velmaric-cli ftp with args; its exit code, output and error output.
    static std::tuple<int, QByteArray, QByteArray> run(const QStringList &args);

    std::unique_ptr<FtpServerPeer> m_peer;
    QTemporaryDir m_local;
};

void tst_FtpCli::initTestCase()
{
    m_peer = std::make_unique<FtpServerPeer>(QStringList{}, true);
    REQUIRE_FTP_SERVER(*m_peer);
    QVERIFY(m_peer->writeFile("/home/velmaric/one/f.txt", "eff"));
    QVERIFY(m_peer->writeFile("/home/velmaric/b.txt", "bee"));
    QVERIFY(QDir().mkpath(m_peer->root("/home/velmaric/up")));
    QVERIFY(writeFile(m_local.filePath("up.txt"), "up\n"));
    QVERIFY(
        writeFile(m_local.filePath(".netrc"), "machine 127.0.0.1 login velmaric password secret"));
}

void tst_FtpCli::commands_data()
{
    QTest::addColumn<QStringList>("row");
    for (const QStringList &row : tableRows(cliTable))
        QTest::newRow(qPrintable(row[0])) << row;
}

void tst_FtpCli::commands()
{
    QFETCH(QStringList, row);
    QStringList args = row[1].split(' ');
    const QString err = row.value(4), file = row.value(5);
    if (args.removeAll("{proxy}"))
        args << "--proxy" << m_peer->proxy();
    const QString host = m_peer->server();
    const QString url =
        QStringLiteral("ftp://%1:%2@%3").arg(FtpServerPeer::user, FtpServerPeer::password, host);
    for (auto &a : args)
        a.replace("{url}", url).replace("{host}", host).replace("{local}", m_local.path());

    QProcess cli;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", m_local.path()); // its .netrc
    cli.setProcessEnvironment(env);
    cli.start(QStringLiteral(VELMARIC_CLI_PATH), QStringList{"ftp"} + args);
    QVERIFY2(cli.waitForFinished(60000), "velmaric-cli did not finish");
    const QString stdErr = QString::fromUtf8(cli.readAllStandardError());
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    QVERIFY2(cli.exitCode() == row[2].toInt(), qPrintable(stdErr));
    QCOMPARE(QString::fromUtf8(cli.readAllStandardOutput()), row.value(3));
    QVERIFY2(err.isEmpty() ? stdErr.isEmpty() : stdErr.contains(err), qPrintable(stdErr));
    QVERIFY2(!stdErr.contains(FtpServerPeer::password), "the password was shown");
    const QString where = file.section('=', 0, 0);
    if (!file.isEmpty())
        QCOMPARE(readFile(where.startsWith("local:") ? m_local.filePath(where.mid(6))
                                                     : m_peer->root(where.mid(7))),
                 file.section('=', 1).toUtf8());
}

std::tuple<int, QByteArray, QByteArray> tst_FtpCli::run(const QStringList &args)
{
    QProcess cli;
    cli.start(QStringLiteral(VELMARIC_CLI_PATH), QStringList{"ftp"} + args);
    if (!cli.waitForFinished(60000))
        return {-1, {}, {}};
    return {cli.exitCode(), cli.readAllStandardOutput(), cli.readAllStandardError()};
}

// Names and replies from a hostile server reach the terminal escaped, as "ls -b" shows them; a
// tab can't split the name column.
void tst_FtpCli::networkTextEscaped()
{
    QVERIFY(m_peer->writeFile("/home/velmaric/ctl/a\tb\x1b]0;title\a\r\x7f\xc2\x9b\\", "x"));
    const QString url = QStringLiteral("ftp://%1:%2@%3/ctl/")
                            .arg(FtpServerPeer::user, FtpServerPeer::password, m_peer->server());
    const auto [code, out, err] = run({"ls", url});
    QCOMPARE(code, 0);
    QCOMPARE(out, QByteArray("128\ta\\tb\\033]0;title\\a\\r\\177\\302\\233\\\\\n"));

    FtpServerPeer hostile({"--login-reply", "421_Busy\x1b]0;pwned\x07\xc2\x9b"});
    REQUIRE_FTP_SERVER(hostile);
    const auto [code2, out2, err2] = run({"ls", "ftp://u:p@" + hostile.server() + "/"});
    QCOMPARE(code2, 1);
    QVERIFY2(err2.contains("InternetConnect Extd Err: 421 421 Busy\\033]0;pwned\\a\\302\\233\n"),
             err2.constData());
}

// Once the URL is read, the process list (ps, /proc/PID/cmdline) no longer shows its password.
void tst_FtpCli::passwordLeavesProcessList()
{
    QTcpServer silent; // accepts and never greets, so the command waits
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    QProcess cli;
    cli.start(
        QStringLiteral(VELMARIC_CLI_PATH),
        {"ftp", "ls", QString("ftp://velmaric:secret@127.0.0.1:%1/").arg(silent.serverPort())});
    QVERIFY(silent.waitForNewConnection(30000));
    QFile cmdline(QString("/proc/%1/cmdline").arg(cli.processId()));
    QVERIFY(cmdline.open(QIODevice::ReadOnly));
    const QByteArray shown = cmdline.readAll();
    QVERIFY2(shown.contains("velmaric:******@127.0.0.1") && !shown.contains("secret"),
             shown.constData());
    cli.kill();
    cli.waitForFinished();
}

QTEST_GUILESS_MAIN(tst_FtpCli)
#include "tst_ftpcli.moc"
