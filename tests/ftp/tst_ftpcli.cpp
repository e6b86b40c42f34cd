#include "ftpserver.h"

#include <QtTest>

#include <memory>

// velmaric-cli ftp against one loopback server, directly and through tinyproxy.
// In arguments, {url} stands for ftp://user:password@127.0.0.1:port, {host} for the server
// without credentials, {local} for a temporary folder, {proxy} for tinyproxy's address.
struct CliRun {
    QStringList args;
    int exitCode = 0;
    QString out;
    QString err = {};  // text the error output must contain; empty: none at all
    QString file = {}; // "local:NAME" or "server:PATH", then "=" and the contents
};
Q_DECLARE_METATYPE(CliRun)

class tst_FtpCli : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void commands_data();
    void commands();

private:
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
    QVERIFY(writeFile(m_local.filePath(".netrc"),
                      QStringLiteral("machine 127.0.0.1 login %1 password %2\n")
                          .arg(FtpServerPeer::user, FtpServerPeer::password)
                          .toUtf8()));
}

void tst_FtpCli::commands_data()
{
    QTest::addColumn<CliRun>("run");
    const QStringList proxy{"--proxy", "{proxy}"};
    QTest::newRow("ls") << CliRun{{"ls", "{url}/one/"}, 0, "128\tf.txt\n"};
    QTest::newRow("ls absolute") << CliRun{{"ls", "{url}/%2Fhome"}, 0, "16\tvelmaric\n"};
    QTest::newRow("ls bad password") << CliRun{
        {"ls", "ftp://velmaric:nope@{host}/"}, 1, "", "InternetConnect Extd Err: 530 530 "};
    QTest::newRow("ls missing folder") << CliRun{
        {"ls", "{url}/nothere"}, 1, "", "FtpFindFirstFile Extd Err: 501 501 No such directory."};
    QTest::newRow("get") << CliRun{
        {"get", "{url}/b.txt", "{local}/b.txt"}, 0, "", "", "local:b.txt=bee"};
    QTest::newRow("get into a folder")
        << CliRun{{"get", "{url}/one/f.txt", "{local}"}, 0, "", "", "local:f.txt=eff"};
    QTest::newRow("get missing") << CliRun{
        {"get", "{url}/nope.txt", "{local}/nope.txt"}, 1, "", "FtpGetFile Err: 12003"};
    QTest::newRow("put, ascii, active")
        << CliRun{{"put", "{local}/up.txt", "{url}/up/", "--ascii", "--active"},
                  0,
                  "",
                  "",
                  "server:/home/velmaric/up/up.txt=up\n"};
    QTest::newRow("password from .netrc") << CliRun{
        {"get", "ftp://velmaric@{host}/b.txt", "{local}/n.txt"}, 0, "", "", "local:n.txt=bee"};
    QTest::newRow("missing argument")
        << CliRun{{"get", "{url}/b.txt"}, 2, "", "Usage: velmaric-cli ftp"};
    QTest::newRow("not an ftp URL")
        << CliRun{{"ls", "http://127.0.0.1/"}, 2, "", "not an ftp:// URL"};
    QTest::newRow("proxy: ls") << CliRun{QStringList{"ls", "{url}/one/"} + proxy, 0,
                                         "128\tf.txt\n"};
    QTest::newRow("proxy: get") << CliRun{
        QStringList{"get", "{url}/b.txt", "{local}/p.txt"} + proxy, 0, "", "", "local:p.txt=bee"};
    QTest::newRow("proxy: put") << CliRun{
        QStringList{"put", "{local}/up.txt", "{url}/up/proxied.txt"} + proxy, 0, "", "",
        "server:/home/velmaric/up/proxied.txt=up\n"};
}

void tst_FtpCli::commands()
{
    QFETCH(CliRun, run);
    if (run.args.contains("{proxy}") && m_peer->proxy().isEmpty())
        QSKIP("tinyproxy is not installed");
    const QString host = m_peer->server();
    const QString url =
        QStringLiteral("ftp://%1:%2@%3").arg(FtpServerPeer::user, FtpServerPeer::password, host);
    for (auto &a : run.args)
        a.replace("{url}", url)
            .replace("{host}", host)
            .replace("{local}", m_local.path())
            .replace("{proxy}", m_peer->proxy());

    QProcess cli;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", m_local.path()); // its .netrc
    cli.setProcessEnvironment(env);
    cli.start(QStringLiteral(VELMARIC_CLI_PATH), QStringList{"ftp"} + run.args);
    QVERIFY2(cli.waitForFinished(60000), "velmaric-cli did not finish");
    const QString stdErr = QString::fromUtf8(cli.readAllStandardError());
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    QVERIFY2(cli.exitCode() == run.exitCode, qPrintable(stdErr));
    QCOMPARE(QString::fromUtf8(cli.readAllStandardOutput()), run.out);
    QVERIFY2(run.err.isEmpty() ? stdErr.isEmpty() : stdErr.contains(run.err), qPrintable(stdErr));
    QVERIFY2(!stdErr.contains(FtpServerPeer::password), "the password was shown");
    if (!run.file.isEmpty()) {
        const QString where = run.file.section('=', 0, 0);
        QCOMPARE(readFile(where.startsWith("local:") ? m_local.filePath(where.mid(6))
                                                     : m_peer->root(where.mid(7))),
                 run.file.section('=', 1).toUtf8());
    }
}

QTEST_GUILESS_MAIN(tst_FtpCli)
#include "tst_ftpcli.moc"
