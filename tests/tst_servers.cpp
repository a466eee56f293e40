// SPDX-License-Identifier: MIT
// Checks against real servers from Debian, run as child processes: nginx (HTTPS with HTTP/2,
// and plain HTTP as a proxy's origin) and tinyproxy (demanding credentials).
#include "download/download_p.h"
#include "mzu.h"
#include "testdata.h"

#include <QtNetwork>
#include <QtTest>

enum Proxy { Direct, System, Application };

class tst_Servers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase()
    {
        for (QProcess *process : findChildren<QProcess *>()) {
            process->terminate();
            process->waitForFinished(5000);
        }
    }
    void check_data();
    void check();

private:
    static quint16 freePort(const QHostAddress &address)
    {
        QTcpServer probe;
        return probe.listen(address) ? probe.serverPort() : 0;
    }
    // Starts @p program with @p config written to a file, once it accepts connections on @p port.
    bool start(const QString &program, QStringList arguments, const QString &config, quint16 port);

    QTemporaryDir dir;
    // nginx over HTTPS, over HTTP, and over HTTP by this machine's name: empty when missing.
    QString secure, plain, proxied;
    quint16 proxyPort = 0; // 0: tinyproxy is missing
};

bool tst_Servers::start(
    const QString &program, QStringList arguments, const QString &config, quint16 port)
{
    QFile file(dir.filePath(QFileInfo(program).fileName() + ".conf"));
    if (!file.open(QIODevice::WriteOnly) || file.write(config.toUtf8()) < 0 || !file.flush())
        return false;
    auto *process = new QProcess(this); // killed, if still running, with the test
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->start(program, arguments << file.fileName());
    for (int tries = 0; tries < 100 && process->waitForStarted(); ++tries) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (socket.waitForConnected(100))
            return true;
        QThread::msleep(50);
    }
    return false;
}

void tst_Servers::initTestCase()
{
    QVERIFY(dir.isValid());
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(MZUPDATER_TEST_DATA "/selfsigned.crt");
    QSslConfiguration::setDefaultConfiguration(tls);
    // Every row follows redirects and checks the signature, with key a of the signature folder.
    MZU::setFollowRedirects(true);
    QVERIFY(MZU::setTrustedKeys({ "RWQ5bGBgjcMWTBAPbw6n6FFOP0TGlI3RSmgfiYFCOgAqi3iyF1sP3NQi" }));

    // Qt never sends requests for "localhost" or a loopback address through a proxy (tried:
    // 127.0.0.2 went direct), so the proxied rows name the origin by this machine's name,
    // whichever of its addresses that is.
    QHostAddress loopback(QHostAddress::LocalHost);
    QString origin;
    const QList<QHostAddress> own = QNetworkInterface::allAddresses();
    for (const QHostAddress &address : QHostInfo::fromName(QHostInfo::localHostName()).addresses())
        if (own.contains(address) && address.protocol() == QAbstractSocket::IPv4Protocol) {
            loopback = address;
            origin = QHostInfo::localHostName();
        }
    const quint16 https = freePort(QHostAddress::LocalHost);
    const quint16 http = freePort(loopback);
    const QString nginx = QString::fromUtf8(testData("servers/nginx.conf"))
                              .arg(dir.path(), QString::number(https), QString::number(http),
                                  MZUPDATER_TEST_DATA, loopback.toString());
    // Missing servers skip their rows; a server that is there but does not start fails.
    if (QFile::exists("/usr/sbin/nginx")) {
        QVERIFY2(start("/usr/sbin/nginx",
                     { "-e", dir.filePath("error.log"), "-p", dir.path(), "-c" }, nginx, https),
            "nginx did not start");
        secure = QStringLiteral("https://127.0.0.1:%1").arg(https);
        plain = QStringLiteral("http://%1:%2").arg(loopback.toString()).arg(http);
        proxied =
            origin.isEmpty() ? QString() : QStringLiteral("http://%1:%2").arg(origin).arg(http);
    }
    proxyPort = QFile::exists("/usr/bin/tinyproxy") ? freePort(QHostAddress::LocalHost) : 0;
    if (proxyPort)
        QVERIFY2(start("/usr/bin/tinyproxy", { "-d", "-c" },
                     QString::fromUtf8(testData("servers/tinyproxy.conf"))
                         .arg(QString::number(proxyPort), dir.path()),
                     proxyPort),
            "tinyproxy did not start");
}

void tst_Servers::check_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("proxy");
    QTest::addColumn<QString>("failure"); // contained in the reason; empty: the manifest read
    QTest::addColumn<QStringList>("requests"); // scheme, status and path, as nginx logged them
    const QString manifest = QStringLiteral("/signature/Versions.json");
    // Not 404, so that a reason with a number of its own fails.
    QTest::newRow("503") << secure + "/down.json" << int(Direct) << QString("HTTP 503")
                         << QStringList { "https 503 /down.json" };
    // Qt takes the credentials from http_proxy's address.
    QTest::newRow("system proxy") << proxied + manifest << int(System) << QString()
                                  << QStringList { "http 200 " + manifest,
                                         "http 200 " + manifest + ".minisig" };
    // Asked for credentials the application proxy lacks, the reason says so.
    QTest::newRow("proxy demands credentials")
        << proxied + manifest << int(Application)
        << QString("the proxy demands authentication (HTTP 407)") << QStringList();
    // The manifest and its signature each through two hops, from http to https on another
    // port, the signature asked for beside the address asked for. One access manager for
    // all: the signature comes on the manifest's connection.
    QTest::newRow("redirects") << plain + "/moved/Versions.json" << int(Direct) << QString()
                               << QStringList { "http 302 /moved/Versions.json",
                                      "https 302 /hop/Versions.json", "https 200 " + manifest,
                                      "http 302 /moved/Versions.json.minisig",
                                      "https 302 /hop/Versions.json.minisig",
                                      "https 200 " + manifest + ".minisig" };
    QTest::newRow("https to http") << secure + "/downgrade/Versions.json" << int(Direct)
                                   << QString("refused: a redirect from https to http is never "
                                              "followed")
                                   << QStringList { "https 302 /downgrade/Versions.json" };
}

void tst_Servers::check()
{
    QFETCH(QString, address);
    QFETCH(int, proxy);
    QFETCH(QString, failure);
    QFETCH(QStringList, requests);

    if (secure.isEmpty())
        QSKIP("/usr/sbin/nginx is missing: install Debian's nginx-light");
    if (proxy != Direct && (!proxyPort || proxied.isEmpty()))
        QSKIP(proxyPort ? "this machine's name does not resolve to an address of its own"
                        : "/usr/bin/tinyproxy is missing: install Debian's tinyproxy");
    if (requests.join(' ').contains("https") && !QSslSocket::supportsSsl())
        QSKIP("Qt was built or runs without TLS support");
    // Qt reads http_proxy only for the system's configuration.
    qputenv("http_proxy", "http://user:pass@127.0.0.1:" + QByteArray::number(proxyPort));
    QNetworkProxy::setApplicationProxy(proxy == Application
            ? QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", proxyPort)
            : QNetworkProxy());
    // After the application proxy, which drops the system's configuration.
    QNetworkProxyFactory::setUseSystemConfiguration(proxy == System);
    QFile log(dir.filePath("access.log"));
    QVERIFY(log.resize(0) && log.open(QIODevice::ReadOnly));
    MZU::Internal::Session session;
    const MZU::Internal::Downloaded downloaded = MZU::Internal::download(session, address, 10000);

    // nginx logs a request once it has sent the answer, maybe after the client has it.
    QByteArray written;
    QTRY_VERIFY_WITH_TIMEOUT((written += log.readAll()).count('\n') >= requests.size(), 5000);
    QStringList seen;
    QSet<QString> connections, schemes;
    for (const QString &line : QString::fromLatin1(written).split('\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(' ');
        seen << fields.mid(1, 3).join(' ');
        connections << fields.value(0);
        schemes << fields.value(1);
        // Qt 6 speaks HTTP/2 over TLS when the server offers it.
        const bool http2 = fields.value(1) == QLatin1String("https") && QT_VERSION_MAJOR >= 6;
        QCOMPARE(fields.value(4), QString(http2 ? "HTTP/2.0" : "HTTP/1.1"));
        QCOMPARE(fields.mid(5).join(' ').contains("tinyproxy"), proxy != Direct); // its Via
    }
    QCOMPARE(seen, requests);
    QVERIFY2(
        failure.isEmpty() ? downloaded.failure.isEmpty() : downloaded.failure.contains(failure),
        qPrintable(downloaded.failure));
    QCOMPARE(downloaded.document.isNull(), !failure.isEmpty());
    // One connection a server: a redirect's answer leaves its connection to the next request.
    // (A proxy's connections to the server are its own.)
    if (proxy == Direct)
        QCOMPARE(connections.size(), schemes.size());
}

QTEST_GUILESS_MAIN(tst_Servers)
#include "tst_servers.moc"
