// SPDX-License-Identifier: MIT
// Checks against real servers from Debian, run as child processes: nginx (HTTPS with HTTP/2,
// and plain HTTP as a proxy's origin) and tinyproxy (demanding credentials).
#include "download/download_p.h"
#include "mzu.h"

#include <QHostInfo>
#include <QNetworkInterface>
#include <QNetworkProxy>
#include <QProcess>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

namespace {

enum Proxy { Direct, System, Application, ApplicationWithCredentials };

quint16 freePort(const QHostAddress &address)
{
    QTcpServer probe;
    return probe.listen(address) ? probe.serverPort() : 0;
}

} // namespace

class tst_Servers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase()
    {
        for (QProcess *process : std::as_const(servers)) {
            process->terminate();
            process->waitForFinished(5000);
        }
    }
    void cleanup();
    void check_data();
    void check();

private:
    // Starts @p program with @p config written to a file, once it accepts connections on @p port.
    bool start(const QString &program, QStringList arguments, const QString &config, quint16 port);

    QTemporaryDir dir;
    QList<QProcess *> servers;
    quint16 https = 0, http = 0, proxyPort = 0; // 0: not installed
    QString origin; // this machine's name, when it names one of its addresses
};

bool tst_Servers::start(
    const QString &program, QStringList arguments, const QString &config, quint16 port)
{
    QFile file(dir.filePath(QFileInfo(program).fileName() + ".conf"));
    if (!file.open(QIODevice::WriteOnly) || file.write(config.toUtf8()) < 0 || !file.flush())
        return false;
    auto *process = new QProcess(this); // killed, if still running, with the test
    servers.append(process);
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
    const QString data = QStringLiteral(MZUPDATER_TEST_DATA);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(data + "/selfsigned.crt");
    QSslConfiguration::setDefaultConfiguration(tls);

    // Qt never sends requests for "localhost" or a loopback address through a proxy (tried:
    // 127.0.0.2 went direct), so the proxied rows name the origin by this machine's name,
    // whichever of its addresses that is.
    QHostAddress loopback(QHostAddress::LocalHost);
    const QList<QHostAddress> own = QNetworkInterface::allAddresses();
    for (const QHostAddress &address : QHostInfo::fromName(QHostInfo::localHostName()).addresses())
        if (own.contains(address) && address.protocol() == QAbstractSocket::IPv4Protocol) {
            loopback = address;
            origin = QHostInfo::localHostName();
        }
    const quint16 httpsPort = freePort(QHostAddress::LocalHost);
    const quint16 httpPort = freePort(loopback);
    const QString nginx =
        QStringLiteral("daemon off; master_process off; pid %1/nginx.pid; events {}\n"
                       "error_log %1/error.log;\n"
                       "http { log_format lines '$connection $server_protocol $status $uri "
                       "$http_via'; access_log %1/access.log lines;\n"
                       "client_body_temp_path %1; proxy_temp_path %1; fastcgi_temp_path %1; "
                       "uwsgi_temp_path %1; scgi_temp_path %1; types { application/json json; }\n"
                       "server { listen 127.0.0.1:%2 ssl http2; listen %5:%3; root %4;\n"
                       "ssl_certificate %4/selfsigned.crt; ssl_certificate_key %4/selfsigned.key;\n"
                       "location = /down.json { return 503; } } }\n")
            .arg(dir.path())
            .arg(httpsPort)
            .arg(httpPort)
            .arg(data, loopback.toString());
    // Missing servers skip their rows; a server that is there but does not start fails.
    if (QFile::exists("/usr/sbin/nginx")) {
        QVERIFY2(start("/usr/sbin/nginx",
                     { "-e", dir.filePath("error.log"), "-p", dir.path(), "-c" }, nginx, httpsPort),
            "nginx did not start");
        https = httpsPort;
        http = httpPort;
    }
    const quint16 free = freePort(QHostAddress::LocalHost);
    if (QFile::exists("/usr/bin/tinyproxy")) {
        QVERIFY2(start("/usr/bin/tinyproxy", { "-d", "-c" },
                     QStringLiteral("Port %1\nListen 127.0.0.1\nAllow 127.0.0.1\nBasicAuth user "
                                    "pass\nLogFile \"%2/tinyproxy.log\"\n")
                         .arg(free)
                         .arg(dir.path()),
                     free),
            "tinyproxy did not start");
        proxyPort = free;
    }
}

void tst_Servers::cleanup()
{
    QNetworkProxyFactory::setUseSystemConfiguration(false);
    QNetworkProxy::setApplicationProxy(QNetworkProxy());
    qunsetenv("http_proxy");
    QVERIFY(MZU::setTrustedKeys({}));
}

void tst_Servers::check_data()
{
    QTest::addColumn<QString>("address"); // "https:" or "http:" and a path on nginx
    QTest::addColumn<int>("proxy");
    QTest::addColumn<QString>("failure"); // contained in the reason; empty: the manifest read
    QTest::addColumn<QStringList>("requests"); // status and path, as nginx logged them; a
                                               // signature among them: key a trusted
    const auto row = [](const char *name, const QString &address, Proxy proxy,
                         const QString &failure, const QStringList &requests) {
        QTest::newRow(name) << address << int(proxy) << failure << requests;
    };
    const QString manifest = QStringLiteral("/signature/Versions.json");
    // Not 404, so that a reason with a number of its own fails.
    row("503", "https:/down.json", Direct, "HTTP 503", { "503 /down.json" });
    // One access manager for both: the signature comes on the manifest's connection.
    row("signed", "https:" + manifest, Direct, {},
        { "200 " + manifest, "200 " + manifest + ".minisig" });
    // Qt takes the credentials from http_proxy's address.
    row("system proxy", "http:" + manifest, System, {}, { "200 " + manifest });
    row("proxy demands credentials", "http:" + manifest, Application,
        "the proxy demands authentication (HTTP 407)", {});
    // The library owns its access manager, so the proxy's own user and password are the way.
    row("proxy credentials", "http:" + manifest, ApplicationWithCredentials, {},
        { "200 " + manifest });
}

void tst_Servers::check()
{
    QFETCH(QString, address);
    QFETCH(int, proxy);
    QFETCH(QString, failure);
    QFETCH(QStringList, requests);

    if (!https)
        QSKIP("/usr/sbin/nginx is missing: install Debian's nginx-light");
    if (proxy != Direct && !proxyPort)
        QSKIP("/usr/bin/tinyproxy is missing: install Debian's tinyproxy");
    if (proxy != Direct && origin.isEmpty())
        QSKIP("this machine's name does not resolve to an address of its own");
    const bool tls = address.startsWith("https:");
    if (tls && !QSslSocket::supportsSsl())
        QSKIP("Qt was built or runs without TLS support");
    address = QStringLiteral("%1://%2:%3%4")
                  .arg(tls ? "https" : "http", tls ? "127.0.0.1" : origin)
                  .arg(tls ? https : http)
                  .arg(address.section(':', 1));
    if (proxy == System) {
        qputenv("http_proxy", "http://user:pass@127.0.0.1:" + QByteArray::number(proxyPort));
        QNetworkProxyFactory::setUseSystemConfiguration(true);
    } else if (proxy != Direct) {
        const bool credentials = proxy == ApplicationWithCredentials;
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1",
            proxyPort, credentials ? "user" : QString(), credentials ? "pass" : QString()));
    }
    if (requests.value(1).endsWith(".minisig")) // key a, of the signature folder
        QVERIFY(
            MZU::setTrustedKeys({ "RWQ5bGBgjcMWTBAPbw6n6FFOP0TGlI3RSmgfiYFCOgAqi3iyF1sP3NQi" }));
    QFile log(dir.filePath("access.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    log.seek(log.size());

    MZU::Internal::Downloaded downloaded;
    {
        MZU::Internal::Session session;
        downloaded = MZU::Internal::download(session, address, 10000);
    }

    // nginx logs a request once it has sent the answer, maybe after the client has it.
    QByteArray written;
    QTRY_VERIFY_WITH_TIMEOUT((written += log.readAll()).count('\n') >= requests.size(), 5000);
    QStringList seen;
    QSet<QString> connections;
    for (const QString &line : QString::fromLatin1(written).split('\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(' ');
        seen << fields.value(2) + ' ' + fields.value(3);
        connections << fields.value(0);
        // Qt 6 speaks HTTP/2 over TLS when the server offers it.
        const bool http2 = tls && QT_VERSION_MAJOR >= 6;
        QCOMPARE(fields.value(1), QString(http2 ? "HTTP/2.0" : "HTTP/1.1"));
        QCOMPARE(fields.mid(4).join(' ').contains("tinyproxy"), proxy != Direct); // its Via
    }
    QCOMPARE(seen, requests);
    QVERIFY2(
        failure.isEmpty() ? downloaded.failure.isEmpty() : downloaded.failure.contains(failure),
        qPrintable(downloaded.failure));
    QCOMPARE(downloaded.document.isNull(), !failure.isEmpty());
    QCOMPARE(connections.size(), qMin(1, int(requests.size())));
}

QTEST_GUILESS_MAIN(tst_Servers)
#include "tst_servers.moc"
