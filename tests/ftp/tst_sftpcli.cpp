// velmaric-cli ftp with sftp:// URLs against an sshd of its own (tests/peers/sshserver.h). The
// CLI runs with HOME in a temporary folder holding its .ssh (known_hosts, an ed25519 key).
#include "ftpserver.h"
#include "sshserver.h"
#include "tablerows.h"

#include <QtTest>

// In arguments {url} stands for sftp://velmaric:secret@127.0.0.1:port, {keys} for the same
// without the password, {local} for the local folder. Cells: known_hosts before the run
// ("known", "none" or "changed") :: arguments :: exit code :: output :: text the error output
// must contain (none: empty) :: "local:NAME" or "server:NAME", "=" and the contents.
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

class tst_SftpCli : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void commands_data();
    void commands();
    void serverKilledMidGet();

private:
    void setKnownHosts(const QString &state, const SshServerPeer &peer);
    QProcessEnvironment environment() const;

    SshServerPeer m_peer;
    QTemporaryDir m_local; // the CLI's HOME and local folder
};

void tst_SftpCli::initTestCase()
{
    REQUIRE_SSH_SERVER(m_peer);
    QVERIFY(QDir().mkpath(m_peer.home("one")));
    QVERIFY(writeFile(m_peer.home("one/f.txt"), "eff"));
    QVERIFY(writeFile(m_peer.home("b.txt"), "bee"));
    QVERIFY(writeFile(m_local.filePath("up.txt"), "up\n"));
    QVERIFY(QDir().mkpath(m_local.filePath(".ssh")));
    QVERIFY(SshServerPeer::keygen("ed25519", m_local.filePath(".ssh/id_ed25519")));
    QVERIFY(m_peer.authorize(m_local.filePath(".ssh/id_ed25519")));
}

void tst_SftpCli::setKnownHosts(const QString &state, const SshServerPeer &peer)
{
    const QString file = m_local.filePath(".ssh/known_hosts");
    QFile::remove(file);
    if (state != "none")
        QVERIFY(writeFile(file, peer.knownHostsLine(state == "changed" ? m_local.filePath("other")
                                                                       : QString())));
}

QProcessEnvironment tst_SftpCli::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", m_local.path());
    env.remove("SSH_AUTH_SOCK");
    return env;
}

void tst_SftpCli::commands_data()
{
    QTest::addColumn<QStringList>("row");
    for (const QStringList &row : tableRows(cliTable))
        QTest::newRow(qPrintable(row[0])) << row;
}

void tst_SftpCli::commands()
{
    QFETCH(QStringList, row);
    setKnownHosts(row[1], m_peer);
    const QString host = m_peer.server();
    const auto fill = [&](QString s) {
        return s
            .replace("{url}", QStringLiteral("sftp://%1:%2@%3")
                                  .arg(SshServerPeer::user, SshServerPeer::password, host))
            .replace("{keys}", QStringLiteral("sftp://%1@%2").arg(SshServerPeer::user, host))
            .replace("{host}", host)
            .replace("{port}", QString::number(m_peer.port()))
            .replace("{home}", m_peer.home().mid(1))
            .replace("{local}", m_local.path());
    };
    QStringList args;
    for (const QString &a : row[2].split(' '))
        args << fill(a);
    const QString err = fill(row.value(5)), file = row.value(6);

    QProcess cli;
    cli.setProcessEnvironment(environment());
    cli.start(QStringLiteral(VELMARIC_CLI_PATH), QStringList{"ftp"} + args);
    QVERIFY2(cli.waitForFinished(60000), "velmaric-cli did not finish");
    const QString stdErr = QString::fromUtf8(cli.readAllStandardError());
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    QVERIFY2(cli.exitCode() == row[3].toInt(), qPrintable(stdErr));
    QCOMPARE(QString::fromUtf8(cli.readAllStandardOutput()), row.value(4));
    QVERIFY2(err.isEmpty() ? stdErr.isEmpty() : stdErr.contains(err), qPrintable(stdErr));
    QVERIFY2(!stdErr.contains(SshServerPeer::password), "the password was shown");
    const QString where = file.section('=', 0, 0);
    if (!file.isEmpty())
        QCOMPARE(readFile(where.startsWith("local:") ? m_local.filePath(where.mid(6))
                                                     : m_peer.home(where.mid(7))),
                 file.section('=', 1).toUtf8());
    if (args.removeAll("--trust-new") && !cli.exitCode()) { // known from now on
        cli.start(QStringLiteral(VELMARIC_CLI_PATH), QStringList{"ftp"} + args);
        QVERIFY(cli.waitForFinished(60000));
        QCOMPARE(cli.exitCode(), 0);
    }
}

// The server dies while a Get runs: the CLI fails at once, and the local file it was to
// replace keeps its old contents, with nothing else left beside it.
void tst_SftpCli::serverKilledMidGet()
{
    SshServerPeer peer;
    REQUIRE_SSH_SERVER(peer);
    QVERIFY(peer.authorize(m_local.filePath(".ssh/id_ed25519")));
    QFile big(peer.home("big"));
    QVERIFY(big.open(QIODevice::WriteOnly));
    QVERIFY(big.resize(256 << 20));
    big.close();
    setKnownHosts("known", peer);
    QTemporaryDir target;
    QVERIFY(writeFile(target.filePath("big"), "old"));

    QProcess cli;
    cli.setProcessEnvironment(environment());
    cli.start(QStringLiteral(VELMARIC_CLI_PATH),
              {"ftp", "get", QStringLiteral("sftp://velmaric@%1/big").arg(peer.server()),
               target.filePath("big")});
    QVERIFY(cli.waitForStarted());
    // velmaric-cli hands over to velmaric-ftp in the same process: its write count shows when
    // the file is arriving.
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
    QCOMPARE(QDir(target.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"big"});
}

QTEST_GUILESS_MAIN(tst_SftpCli)
#include "tst_sftpcli.moc"
