#include "ftpserver.h"
#include "tinyproxy.h"

#include <QtTest>

#include <memory>

// velmaric-cli ftp against one loopback server, directly and through tinyproxy.
// In arguments, {url} stands for ftp://user:password@127.0.0.1:port, {host} for the server
// without credentials, {local} for a temporary folder.
class tst_FtpCli : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void commands_data();
    void commands();

private:
    std::unique_ptr<FtpServerPeer> m_peer;
    std::unique_ptr<TinyproxyPeer> m_proxy;
    QTemporaryDir m_local;
};

void tst_FtpCli::initTestCase()
{
    m_peer = std::make_unique<FtpServerPeer>();
    REQUIRE_FTP_SERVER(*m_peer);
    QVERIFY(m_peer->writeFile("/home/velmaric/one/f.txt", "eff"));
    QVERIFY(m_peer->writeFile("/home/velmaric/b.txt", "bee"));
    QVERIFY(QDir().mkpath(m_peer->root("/home/velmaric/up")));
    QFile up(m_local.filePath("up.txt"));
    QVERIFY(up.open(QIODevice::WriteOnly));
    up.write("up\n");
    up.close();
    QFile netrc(m_local.filePath(".netrc"));
    QVERIFY(netrc.open(QIODevice::WriteOnly));
    netrc.write(QStringLiteral("machine 127.0.0.1 login %1 password %2\n")
                    .arg(FtpServerPeer::user, FtpServerPeer::password)
                    .toUtf8());
    netrc.close();
    m_proxy = std::make_unique<TinyproxyPeer>();
}

void tst_FtpCli::commands_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("viaProxy");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");  // text the error output must contain; empty: none at all
    QTest::addColumn<QString>("file"); // "local:NAME" or "server:PATH", then "=" and the contents

    QTest::newRow("ls") << QStringList{"ls", "{url}/one/"} << false << 0 << "128\tf.txt\n"
                        << ""
                        << "";
    QTest::newRow("ls absolute") << QStringList{"ls", "{url}/%2Fhome"} << false << 0
                                 << "16\tvelmaric\n"
                                 << ""
                                 << "";
    QTest::newRow("ls bad password")
        << QStringList{"ls", "ftp://velmaric:nope@{host}/"} << false << 1 << ""
        << "InternetConnect Extd Err: 530 530 "
        << "";
    QTest::newRow("ls missing folder") << QStringList{"ls", "{url}/nothere"} << false << 1 << ""
                                       << "FtpFindFirstFile Extd Err: 501 501 No such directory."
                                       << "";
    QTest::newRow("get") << QStringList{"get", "{url}/b.txt", "{local}/b.txt"} << false << 0 << ""
                         << ""
                         << "local:b.txt=bee";
    QTest::newRow("get into a folder")
        << QStringList{"get", "{url}/one/f.txt", "{local}"} << false << 0 << ""
        << ""
        << "local:f.txt=eff";
    QTest::newRow("get missing") << QStringList{"get", "{url}/nope.txt", "{local}/nope.txt"}
                                 << false << 1 << ""
                                 << "FtpGetFile Err: 12003"
                                 << "";
    QTest::newRow("put, ascii, active")
        << QStringList{"put", "{local}/up.txt", "{url}/up/", "--ascii", "--active"} << false << 0
        << ""
        << ""
        << "server:/home/velmaric/up/up.txt=up\n";
    QTest::newRow("password from .netrc")
        << QStringList{"get", "ftp://velmaric@{host}/b.txt", "{local}/n.txt"} << false << 0 << ""
        << ""
        << "local:n.txt=bee";
    QTest::newRow("missing argument") << QStringList{"get", "{url}/b.txt"} << false << 2 << ""
                                      << "Usage: velmaric-cli ftp"
                                      << "";
    QTest::newRow("not an ftp URL") << QStringList{"ls", "http://127.0.0.1/"} << false << 2 << ""
                                    << "not an ftp:// URL"
                                    << "";
    QTest::newRow("proxy: ls") << QStringList{"ls", "{url}/one/"} << true << 0 << "128\tf.txt\n"
                               << ""
                               << "";
    QTest::newRow("proxy: get") << QStringList{"get", "{url}/b.txt", "{local}/p.txt"} << true << 0
                                << ""
                                << ""
                                << "local:p.txt=bee";
    QTest::newRow("proxy: put") << QStringList{"put", "{local}/up.txt", "{url}/up/proxied.txt"}
                                << true << 0 << ""
                                << ""
                                << "server:/home/velmaric/up/proxied.txt=up\n";
}

void tst_FtpCli::commands()
{
    QFETCH(QStringList, args);
    QFETCH(bool, viaProxy);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QFETCH(QString, file);
    if (viaProxy) {
        if (m_proxy->missing())
            QSKIP(qPrintable(m_proxy->error()));
        QVERIFY2(m_proxy->error().isEmpty(), qPrintable(m_proxy->error()));
        args << "--proxy" << m_proxy->address();
    }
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
    QVERIFY2(cli.exitCode() == exitCode, qPrintable(stdErr));
    QCOMPARE(QString::fromUtf8(cli.readAllStandardOutput()), out);
    QVERIFY2(err.isEmpty() ? stdErr.isEmpty() : stdErr.contains(err), qPrintable(stdErr));
    QVERIFY2(!stdErr.contains(FtpServerPeer::password), "the password was shown");
    if (!file.isEmpty()) {
        const QString where = file.section('=', 0, 0);
        const QByteArray contents = file.section('=', 1).toUtf8();
        QFile f(where.startsWith("local:") ? m_local.filePath(where.mid(6))
                                           : m_peer->root(where.mid(7)));
        QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(f.fileName()));
        QCOMPARE(f.readAll(), contents);
    }
}

QTEST_GUILESS_MAIN(tst_FtpCli)
#include "tst_ftpcli.moc"
