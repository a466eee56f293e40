// SPDX-License-Identifier: MIT
#include "download/signature_p.h"
#include "downloadjson.h"
#include "httpserver.h"
#include "manifestbuilder.h"
#include "messagelog.h"
#include "minisign.h"
#include "mzu.h"
#include "mzupdater.h"
#include "peakmemory.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest>

#include <cstdio>
#include <memory>

namespace {

const QString appName = QStringLiteral("TestApp");
const QString lastCheckKey = QStringLiteral("mzupdater/lastCheck");
const QString skippedKey = QStringLiteral("mzupdater/skippedVersion");
// 2026-12-01T10:00:00Z: the clock of the rows that set it.
const qint64 day0 = QDateTime(QDate(2026, 12, 1), QTime(10, 0), Qt::UTC).toSecsSinceEpoch();

// The updater's own timer, which starts the automatic checks.
QTimer *schedulerOf(MzUpdater &updater)
{
    return updater.findChild<QTimer *>(QString(), Qt::FindDirectChildrenOnly);
}

QJsonObject release(const QString &version, const QJsonValue &changelog = QJsonValue::Undefined,
    const QString &name = appName, const QString &os = MZU::osString())
{
    return ManifestBuilder::release(name, os, version, { { "changelog", changelog } });
}

HttpServer::Response manifest(const QJsonArray &apps, const QString &name = "Versions.json")
{
    return HttpServer::Response::json(
        ManifestBuilder::manifest(apps, name).toJson(QJsonDocument::Compact));
}

// A manifest as large as the cap allows, of `entry` again and again in "apps" (%1: its number).
HttpServer::Response full(const QByteArray &entry)
{
    QByteArray body = "{\"name\": \"Versions.json\", \"apps\": [";
    for (int i = 1; body.size() + entry.size() + 16 < 4 * 1024 * 1024; ++i)
        body += QByteArray(entry).replace("%1", QByteArray::number(i)) + ',';
    body.chop(1);
    return HttpServer::Response::json(body + "]}");
}

// The largest manifest hosts read: 4 MiB of releases, as many as the bound allows.
HttpServer::Response releases()
{
    return full(R"({"name": "TestApp", "os": ")" + MZU::osString().toUtf8()
        + R"(", "version": "1.0.%1", "changelog": "Fixes and more fixes."})");
}

// Records the signals of `updater` in order; the slot of the one named `deleteOn` deletes it.
void record(MzUpdater *updater, QStringList *events, const QString &deleteOn = QString())
{
    const auto note = [=](const QString &event) {
        events->append(event);
        if (!deleteOn.isEmpty() && event.startsWith(deleteOn))
            delete updater;
    };
    QObject::connect(updater, &MzUpdater::checked, [=] { note("checked"); });
    QObject::connect(updater, &MzUpdater::updateAvailable,
        [=](const QString &v, const QString &log) { note("updateAvailable " + v + " | " + log); });
    QObject::connect(
        updater, &MzUpdater::checkFailed, [=](const QString &why) { note("checkFailed " + why); });
}

// Sets the clock to @p now and fires the timer of @p updater, as the time come would; true
// when that started a check, which it waits for: every check ends in one signal of @p seen.
bool firesAt(MzUpdater &updater, qint64 now, const QStringList &seen)
{
    const auto ends = [&seen] {
        return std::count_if(seen.begin(), seen.end(), [](const QString &event) {
            return event == QLatin1String("checked") || event.startsWith("checkFailed ");
        });
    };
    const auto before = ends();
    MZU::Internal::nowOverride = now;
    QTimer *timer = schedulerOf(updater);
    timer->start(0);
    // Until it fired: then it is armed again (for the next turn, or the one after the check it
    // started), or stopped.
    for (int i = 0; i < 500 && timer->isActive() && timer->remainingTime() <= 0; ++i)
        QTest::qWait(10);
    for (int i = 0; i < 1000 && updater.isChecking(); ++i)
        QTest::qWait(10);
    return ends() > before;
}

// Waits until the checks of @p updaters have been delivered (or their updaters deleted).
void settle(const QList<QPointer<MzUpdater>> &updaters, int timeoutMs = 30000)
{
    QTRY_VERIFY_WITH_TIMEOUT(std::none_of(updaters.begin(), updaters.end(),
                                 [](const QPointer<MzUpdater> &u) { return u && u->isChecking(); }),
        timeoutMs);
}

// Run as a child process: leaves main with a check in flight, as `kind` says.
int leaveMain(int argc, char *argv[])
{
    const QByteArray kind = argv[2];
    const QString url = QString::fromUtf8(argv[3]);
    std::unique_ptr<MzUpdater> late; // destroyed after the application object
    {
        QCoreApplication app(argc, argv);
        for (int i = 0; kind == "children" && i < 7; ++i)
            (new MzUpdater("1.0.0", &app))->checkUpdates();
        MzUpdater *updater = kind.startsWith("child") ? new MzUpdater("1.0.0", &app)
            : kind == "after" || kind == "late"
            ? (late = std::make_unique<MzUpdater>("1.0.0")).get()
            : nullptr;
        if (!updater) // Qt 6 asks that the future be used; the task runs regardless
            static_cast<void>(QtConcurrent::run([url] { downloadJSon(url); }));
        if (updater) {
            QObject::connect(updater, &MzUpdater::checked, [] { std::puts("signal"); });
            QObject::connect(updater, &MzUpdater::checkFailed, [] { std::puts("signal"); });
            updater->checkUpdates();
        }
        QTimer::singleShot(200, &app, &QCoreApplication::quit);
        app.exec();
        std::puts("leaving");
        std::fflush(stdout);
    }
    if (kind == "late")
        late->checkUpdates(); // refused: the application object is gone
    return 0;
}

} // namespace

class tst_Updater : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase()
    {
        QFile::remove(settingsPath);
        QSettings().remove(QStringLiteral("mzupdater"));
    }
    void cleanup()
    {
        QNetworkProxy::setApplicationProxy(QNetworkProxy());
        MZU::Internal::nowOverride = 0;
        QSettings().remove(lastCheckKey);
        QSettings().remove(skippedKey);
    }
    void check_data();
    void check();
    void busy();
    void schedule_data();
    void schedule();
    void pause_data();
    void pause();
    void turns();
    void skip_data();
    void skip();
    void sequence();
    void destroy_data();
    void destroy();
    void shutdown_data();
    void shutdown();

private:
    // Writes the maintenance tool's settings beside the test binary; null: no file.
    void writeSettings(const QByteArray &content);
    void pointAt(const QString &target)
    {
        writeSettings("[URL]\nVersions=" + server.url(target).toUtf8() + '\n');
    }

    HttpServer server;
    QString settingsPath;
    QTemporaryDir settingsHome;
};

void tst_Updater::initTestCase()
{
    QCoreApplication::setApplicationName(appName);
    // The sequences accepted, the last check and the skipped version go to a settings file of
    // this run's own: another run of these tests at the same time must not clear it.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(settingsHome.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsHome.path());
    QCoreApplication::setOrganizationName(QStringLiteral("mzupdater-tests"));
    QSettings().remove(QStringLiteral("mzupdater"));
    settingsPath = QCoreApplication::applicationDirPath() + QLatin1String("/maintenancetool.ini");
    const HttpServer::Response fast = manifest({ release("2.0.0", "Faster.") });
    server.setResponse("/fast", fast);
    server.setResponse("/stalled", { 200, {}, {}, 0, -1, true }); // silent
    // Never silent for the 30 s inactivity timeout: only cancelling ends it.
    HttpServer::Response trickle = fast;
    trickle.trickleMs = 5000;
    server.setResponse("/trickle", trickle);
    // Slow enough that the second of two calls in a row always finds the first running.
    trickle.trickleMs = 2;
    server.setResponse("/slow", trickle);
    server.setResponse("/releases", releases());
    // A task's thread goes back to the pool a moment after its result: let idle ones go.
    QThreadPool::globalInstance()->setExpiryTimeout(50);
}

void tst_Updater::writeSettings(const QByteArray &content)
{
    QFile::remove(settingsPath);
    QFile file(settingsPath);
    if (content.isNull())
        return;
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
    QVERIFY(file.flush());
    // QSettings keeps a parsed file while its size and time stamp stay the same.
    static QDateTime stamp;
    stamp = qMax(QDateTime::currentDateTime(), stamp.addSecs(1));
    QVERIFY(file.setFileTime(stamp, QFileDevice::FileModificationTime));
}

void tst_Updater::check_data()
{
    QTest::addColumn<QString>("address"); // a path on the server, or empty: the built-in one
    QTest::addColumn<QByteArray>("settings"); // %1: the address; null: no file
    QTest::addColumn<HttpServer::Response>("response");
    QTest::addColumn<QString>("current");
    QTest::addColumn<bool>("signedOnly"); // key a trusted
    QTest::addColumn<QString>("deleteOn"); // the signal whose slot deletes the updater
    QTest::addColumn<QStringList>("events"); // empty: checkFailed with the one warning
    QTest::addColumn<QStringList>("warnings"); // %1: the address
    QTest::addColumn<QStringList>("chosen"); // given to setManifestAddress() in turn

    using R = HttpServer::Response;
    const QByteArray pointAt = "[URL]\nVersions=%1\n";
    const auto row =
        [](const char *name, const QString &address, const R &response, const QStringList &events,
            const QStringList &warnings = {}, const QString &current = "1.0.0",
            const QByteArray &settings = "[URL]\nVersions=%1\n", const QString &deleteOn = {},
            bool signedOnly = false, const QStringList &chosen = {}) {
            QTest::newRow(name) << address << settings << response << current << signedOnly
                                << deleteOn << events << warnings << chosen;
        };
    const QJsonArray apps { release("1.1.0", "Faster start."),
        release("2.0.0-rc1", "New look.\nDark mode."), release("1.5.0"),
        release("9.0.0", "Not our OS.", appName, "other-os"),
        release("7.0.0", "Not ours.", "OtherApp") };
    const R two = manifest({ release("2.0.0") });
    const QStringList offered { "checked", "updateAvailable 2.0.0 | " };

    row("update with suffix", "/newer", manifest(apps),
        { "checked",
            "updateAvailable 2.0.0-rc1 | 2.0.0-rc1:\nNew look.\nDark mode.\n1.1.0:\nFaster "
            "start." });
    row("no newer release", "/newer", manifest(apps), { "checked" }, {}, "2.0.0-rc1");
    // Null, as before, so every release is newer; but the host is told at construction.
    row("current version not a version", "/two", two, offered,
        { "Current version  \"v2.0.0\"  is not a version (MAJOR.MINOR.PATCH[-suffix]); every "
          "release will look newer" },
        "v2.0.0");
    // The settings file is UTF-8; an unquoted value with commas is taken as written.
    row("UTF-8 address", "/caf\u00e9/Versions.json", two, offered);
    row("address with a comma", "/list?channels=stable, beta", two, offered, {}, "1.0.0", pointAt,
        "updateAvailable");
    // The built-in address, served by the loopback server as a proxy.
    row("no settings file", "", two, offered, {}, "1.0.0", QByteArray());
    row("empty value keeps the default", "", two, offered, {}, "1.0.0", "[URL]\nVersions=\n");
    row("deleted in checked's slot", "/two", two, { "checked" }, {}, "1.0.0", pointAt, "checked");
    // The host's address comes first; empty gives the settings back; a bad one changes nothing.
    const QByteArray elsewhere = "[URL]\nVersions=%1/elsewhere\n";
    row("empty address set", "/two", two, offered, {}, "1.0.0", pointAt, {}, false,
        { "https://example.com/other.json", "" });
    row("address set not http", "/two", two, offered,
        { "Manifest address ftp://user:***@example.com/V\\n.json refused - not an http or https "
          "URL; the address stays %1" },
        "1.0.0", elsewhere, {}, false, { "%1", "ftp://user:s3cret@example.com/V\n.json" });
    // A failed check emits the last line it logged as checkFailed's reason.
    row("document name in other case", "/versions", manifest(apps, "versions.json"), {},
        { "Cannot read %1 - not a \"Versions.json\" document: its root \"name\" is "
          "\"versions.json\"" });
    row("array root", "/array", R::json(R"([{"name": "Versions.json"}])"), {},
        { "Cannot read %1 - not a \"Versions.json\" document: its root is an array" });
    row("HTTP error, deleted in checkFailed's slot", "/gone", R::json("{}", 404), {},
        { namError("Error transferring %1 - server replied: Not Found"),
            "Cannot download from %1 - answered HTTP 404 Not Found" },
        "1.0.0", pointAt, "checkFailed");
    // The largest a server may send: the host's peak grows by far less than 256 MiB, what Qt
    // would build from it is counted first, and its parse waits for any other.
    row("4 MiB of minimal releases", "/minimal",
        full(R"({"os": ")" + MZU::osString().toUtf8() + R"(", "name": "a", "version": "1.0.1"})"),
        {}, { "Cannot read %1 - more than 50,000 JSON objects and arrays" });
    row("arrays nested 1,000 deep", "/deep",
        manifest({ release("2.0.0"),
            QJsonDocument::fromJson(QByteArray(1000, '[') + QByteArray(1000, ']')).array() }),
        {}, { "Cannot read %1 - nested deeper than 64" });
    row("4 MiB of releases", "/releases", releases(), { "checked", "updateAvailable 1.0...." });
    row("unsigned, a key trusted", "/two", two, {},
        { "Refusing the manifest from %1 - signature missing: ..." }, "1.0.0", pointAt, {}, true);
}

void tst_Updater::check()
{
    QFETCH(QString, address);
    QFETCH(QByteArray, settings);
    QFETCH(HttpServer::Response, response);
    QFETCH(QString, current);
    QFETCH(bool, signedOnly);
    QFETCH(QString, deleteOn);
    QFETCH(QStringList, events);
    QFETCH(QStringList, warnings);
    QFETCH(QStringList, chosen);

    // The built-in address must not leave the machine: every request goes to the loopback
    // server as a proxy, which receives the absolute URL and never resolves its host.
    if (address.isEmpty()) {
        address = QStringLiteral(MZUPDATER_DEFAULT_MANIFEST_URL);
        QNetworkProxy::setApplicationProxy(QNetworkProxy(
            QNetworkProxy::HttpProxy, "127.0.0.1", quint16(QUrl(server.url("")).port())));
    }
    const QString url = address.startsWith(QLatin1Char('/')) ? server.url(address) : address;
    // The target as it goes over the wire, percent-encoded.
    if (address.startsWith(QLatin1Char('/')))
        address = QString::fromLatin1(
            QUrl(url, QUrl::TolerantMode).toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority));
    server.setResponse(address, response);
    writeSettings(settings.isNull() ? settings : settings.replace("%1", url.toUtf8()));
    const int before = server.requestCount(address);
    const QString keyA = "RWQ5bGBgjcMWTBAPbw6n6FFOP0TGlI3RSmgfiYFCOgAqi3iyF1sP3NQi";
    QVERIFY(MZU::setTrustedKeys(signedOnly ? QStringList { keyA } : QStringList()));

    QStringList seen;
    MessageLog log;
    const PeakMemory memory;
    QPointer<MzUpdater> updater = new MzUpdater(current);
    for (const QString &address : chosen)
        updater->setManifestAddress(QString(address).replace("%1", url));
    QCOMPARE(updater->manifestAddress(), url);
    MZU::Offer offered;
    offered.address = "no checked()";
    QObject::connect(updater, &MzUpdater::checked, [&] { offered = updater->offer(); });
    record(updater, &seen, deleteOn);
    updater->checkUpdates();
    settle({ updater });
#ifndef __SANITIZE_ADDRESS__ // which keeps freed memory a while
    QVERIFY2(memory.grownKiB() < 256 * 1024, qPrintable(QString::number(memory.grownKiB())));
#endif
    delete updater; // the destructor of a delivered updater is silent
    QVERIFY(MZU::setTrustedKeys({}));
    if (events.isEmpty())
        events << "checkFailed " + warnings.last();
    events.replaceInStrings(QLatin1String("%1"), url);
    warnings.replaceInStrings(QLatin1String("%1"), url);
    QCOMPARE(cut(seen, events), events);
    QCOMPARE(cut(MessageLog::take(), warnings), warnings);
    QCOMPARE(server.requestCount(address), before + 1);
    // Ready at checked(), for the address checked: up to date, or the version then offered.
    const QString update = seen.filter("updateAvailable ").value(0).section(' ', 1, 1);
    QCOMPARE(offered.address, seen.contains("checked") ? url : "no checked()");
    if (deleteOn != "checked") // else updateAvailable() never came
        QCOMPARE(offered.version.toString(), update.isEmpty() ? "0.0.0" : update);
}

// One check at a time for each updater, while many check at once.
void tst_Updater::busy()
{
    pointAt("/slow");
    const int count = 30;
    std::vector<std::unique_ptr<MzUpdater>> updaters;
    const auto all = [&updaters] {
        QList<QPointer<MzUpdater>> list;
        for (const auto &updater : updaters)
            list.append(updater.get());
        return list;
    };
    QStringList seen;
    MessageLog log;
    for (int i = 0; i < count; ++i) {
        updaters.push_back(std::make_unique<MzUpdater>("1.0.0"));
        record(updaters.back().get(), &seen);
        // Before any check the watcher has no result: there is nothing to deliver.
        QVERIFY(QMetaObject::invokeMethod(updaters.back().get(), "asyncFinished"));
        updaters.back()->checkUpdates();
        updaters.back()->checkUpdates();
    }
    settle(all());
    QCOMPARE(MessageLog::take().join('|'),
        QString("Cannot check for updates - busy|").repeated(count).chopped(1));
    QCOMPARE(seen.join('|'),
        QString("checked|updateAvailable 2.0.0 | 2.0.0:\nFaster.|").repeated(count).chopped(1));
    QCOMPARE(server.requestCount("/slow"), count);
    updaters.front()->checkUpdates(); // once delivered, the next check is accepted
    settle(all());
    QCOMPARE(server.requestCount("/slow"), count + 1);

    // A channel switch: the abandoned check emits nothing, and the next starts at once.
    MzUpdater &switched = *updaters.front();
    pointAt("/stalled");
    seen.clear();
    switched.checkUpdates();
    switched.setManifestAddress(server.url("/fast"));
    switched.cancel();
    switched.checkUpdates();
    settle(all());
    QCOMPARE(seen.join('|'), "checked|updateAvailable 2.0.0 | 2.0.0:\nFaster.");
    QCOMPARE(switched.offer().address, server.url("/fast"));
    QCOMPARE(MessageLog::take(), QStringList());
    switched.setManifestAddress(QString());

    // Eight checks of the largest manifest at once cost about what one does.
#ifdef __SANITIZE_ADDRESS__ // which keeps freed memory a while, and parses slowly: two
    const int largest = 2;
#else
    const int largest = 8;
#endif
    pointAt("/releases");
    seen.clear();
    const PeakMemory memory;
    for (int i = 0; i < largest; ++i)
        updaters.at(i)->checkUpdates();
    settle(all(), 60000); // one after the other
#ifndef __SANITIZE_ADDRESS__
    QVERIFY2(memory.grownKiB() < 256 * 1024, qPrintable(QString::number(memory.grownKiB())));
#endif
    QCOMPARE(seen.count("checked"), largest);

    // Checks waiting on the network hold no thread: the host's pool stays the host's, and
    // many updaters do not mean many threads.
    pointAt("/stalled");
    QThreadPool *pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    pool->setMaxThreadCount(2);
    const auto threadCount = [] {
        return QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
    };
    const int threadsBefore = threadCount();
    const int stalled = server.requestCount("/stalled");
    for (int i = 0; i < 4; ++i)
        updaters.at(i)->checkUpdates();
    QTRY_COMPARE(server.requestCount("/stalled"), stalled + 4);
    std::atomic_bool ran { false };
    QElapsedTimer clock;
    clock.start();
    pool->start([&ran] { ran = true; });
    while (!ran && clock.elapsed() < 5000)
        QThread::msleep(1);
    const qint64 waited = clock.elapsed();
    for (int i = 0; i < 200; ++i) {
        updaters.push_back(std::make_unique<MzUpdater>("1.0.0"));
        updaters.back()->checkUpdates();
    }
    QTRY_VERIFY(server.requestCount("/stalled") >= stalled + 6); // Qt's most for one host
    const int threadsDuring = threadCount();
    updaters.clear();
    pool->setMaxThreadCount(threads);
    QVERIFY2(waited < 100, qPrintable(QString::number(waited)));
    QVERIFY2(threadsDuring - threadsBefore < 5,
        qPrintable(QStringLiteral("%1 threads, %2 before").arg(threadsDuring).arg(threadsBefore)));
}

// The highest sequence accepted is kept for the address, across updaters, and only once the
// whole manifest was accepted: a document that failed the root test leaves it as it was.
void tst_Updater::sequence()
{
    const QString path = QStringLiteral("/sequence/Versions.json");
    const QString url = server.url(path);
    pointAt(path);
    QVERIFY(MZU::setTrustedKeys({ "RWQpNYcII2BWh4cq1WI/jZwSE2N7PwPosnodxzsMF/Z0ibba/7mqinTp" }));
    MessageLog log;
    const auto check = [&](const QJsonArray &apps, const QByteArray &comment,
                           const QString &name = "Versions.json") {
        const QByteArray body = ManifestBuilder::manifest(apps, name).toJson();
        server.setResponse(path, HttpServer::Response::json(body));
        server.setResponse(path + ".minisig", HttpServer::Response::json(minisign(body, comment)));
        QStringList seen;
        MzUpdater updater("1.0.0"); // a new updater for each check
        record(&updater, &seen);
        updater.checkUpdates();
        settle({ &updater });
        return seen.join('|');
    };
    const QString older = "checkFailed Refusing the manifest from " + url
        + " - sequence 41 is older than sequence 42, accepted before; the server may be replaying "
          "an old manifest";
    QCOMPARE(check({ release("1.1.0") }, "seq=41"), "checked|updateAvailable 1.1.0 | ");
    QCOMPARE(check({ release("1.2.0") }, "seq=50", "versions.json"),
        "checkFailed Cannot read " + url
            + " - not a \"Versions.json\" document: its root \"name\" is \"versions.json\"");
    QCOMPARE(check({ release("1.2.0") }, "seq=42"), "checked|updateAvailable 1.2.0 | ");
    QCOMPARE(check({ release("1.1.0") }, "seq=41"), older);
    QCOMPARE(check({ release("1.2.0") }, "seq=42"), "checked|updateAvailable 1.2.0 | ");
    const QByteArray digest = QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha256);
    QCOMPARE(QSettings().value("mzupdater/seq/" + digest.toHex().left(16)).toLongLong(), 42);
    QVERIFY(MZU::setTrustedKeys({}));

    // The install's place in rollouts is made once and kept.
    QSettings().remove("mzupdater/installId");
    const QString id = MzUpdater("1.0.0").installId();
    QVERIFY(!QUuid(id).isNull());
    QCOMPARE(MzUpdater("1.0.0").installId(), id);
}

void tst_Updater::schedule_data()
{
    QTest::addColumn<int>("interval");
    QTest::addColumn<QString>("stored"); // the last check stored; "now-N": N seconds ago
    QTest::addColumn<int>("effective"); // checkInterval() then
    QTest::addColumn<int>("waitMs"); // until the first check; -1: none comes
    QTest::addColumn<QStringList>("warnings");

    const QStringList raised { "Check interval of %1 s raised to 3600 s: one check an hour is the "
                               "most a server should get from one install" };
    QTest::newRow("no stored check: at once") << 86400 << QString() << 86400 << 0 << QStringList();
    QTest::newRow("a day ago, daily: at once")
        << 86400 << "now-86400" << 86400 << 0 << QStringList();
    QTest::newRow("a recent stored check: waits for the rest")
        << 3600 << "now-3598" << 3600 << 2000 << QStringList();
    QTest::newRow("a stored time in the future: at once")
        << 86400 << "now+86400" << 86400 << 0 << QStringList();
    QTest::newRow("a stored time a year ahead, hourly: at once")
        << 3600 << "now+31536000" << 3600 << 0 << QStringList();
    QTest::newRow("a stored text that is no time: at once")
        << 86400 << "yesterday" << 86400 << 0 << QStringList();
    QTest::newRow("60 s: raised to 3600, waits for the rest")
        << 60 << "now-3598" << 3600 << 2000 << QStringList(raised).replaceInStrings("%1", "60");
    QTest::newRow("3599 s: raised to 3600")
        << 3599 << QString() << 3600 << 0 << QStringList(raised).replaceInStrings("%1", "3599");
    QTest::newRow("negative: raised to 3600")
        << -5 << QString() << 3600 << 0 << QStringList(raised).replaceInStrings("%1", "-5");
    QTest::newRow("0, the default: only when asked") << 0 << QString() << 0 << -1 << QStringList();
}

// The first automatic check, on the real clock: at once, or when the stored check is an
// interval old, and from the event loop in either case.
void tst_Updater::schedule()
{
    QFETCH(int, interval);
    QFETCH(QString, stored);
    QFETCH(int, effective);
    QFETCH(int, waitMs);
    QFETCH(QStringList, warnings);

    pointAt("/fast");
    if (stored.startsWith("now"))
        stored = MZU::Internal::utcText(
            MZU::Internal::secondsNow() + stored.mid(3).toLongLong()); // "+N" or "-N"
    if (!stored.isNull())
        QSettings().setValue(lastCheckKey, stored);
    MessageLog log;
    MessageLog::take(); // what tests before left
    MzUpdater updater("1.0.0");
    QCOMPARE(updater.checkInterval(), 0);
    QStringList seen;
    record(&updater, &seen);
    const int before = server.requestCount("/fast");
    QElapsedTimer clock;
    clock.start();
    updater.setCheckInterval(interval);
    QCOMPARE(updater.checkInterval(), effective);
    QCOMPARE(MessageLog::take(), warnings);
    QVERIFY(!updater.isChecking()); // not before the event loop runs
    if (waitMs < 0) {
        QTest::qWait(2500);
        QCOMPARE(server.requestCount("/fast"), before);
        QCOMPARE(seen, QStringList());
        QVERIFY(!schedulerOf(updater)->isActive());
        QCOMPARE(QSettings().value(lastCheckKey).toString(), stored);
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(updater.isChecking() || !seen.isEmpty(), waitMs + 2000);
    const qint64 waited = clock.elapsed();
    QVERIFY2(
        waited >= waitMs - 1000 && waited < waitMs + 1000, qPrintable(QString::number(waited)));
    settle({ &updater });
    QCOMPARE(seen.join('|'), "checked|updateAvailable 2.0.0 | 2.0.0:\nFaster.");
    QCOMPARE(server.requestCount("/fast"), before + 1);
    // Remembered, and the next is an interval on: the timer waits an hour at most at a time.
    const QDateTime last =
        QDateTime::fromString(QSettings().value(lastCheckKey).toString(), Qt::ISODate);
    QVERIFY(qAbs(last.secsTo(QDateTime::currentDateTimeUtc())) < 5);
    QCOMPARE(last.timeSpec(), Qt::UTC);
    const int remaining = schedulerOf(updater)->remainingTime();
    QVERIFY2(remaining > 3590 * 1000 && remaining <= 3780 * 1000,
        qPrintable(QString::number(remaining)));
    QTest::qWait(200);
    QCOMPARE(server.requestCount("/fast"), before + 1);
}

void tst_Updater::pause_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("retryAfter"); // the header; empty: none
    QTest::addColumn<QString>("said"); // what the reason adds
    QTest::addColumn<int>("nextAt"); // the next automatic check, in seconds from the first

    const auto row = [](const char *name, int status, const QByteArray &header,
                         const QString &retryAt, int nextAt) {
        QTest::newRow(name) << status << header
                            << (retryAt.isEmpty() ? QString() : "; asked to retry after " + retryAt)
                            << nextAt;
    };
    // The interval is an hour, and the check is made at 2026-12-01T10:00:00Z.
    row("429, seconds", 429, "7200", "2026-12-01T12:00:00Z", 7200);
    row("503, seconds", 503, "86400", "2026-12-02T10:00:00Z", 86400);
    row("429, a date", 429, "Thu, 03 Dec 2026 10:00:00 GMT", "2026-12-03T10:00:00Z", 172800);
    row("503, a date", 503, "Tue, 08 Dec 2026 10:00:00 GMT", "2026-12-08T10:00:00Z", 604800);
    row("503, a date of RFC 850", 503, "Wednesday, 02-Dec-26 10:00:00 GMT", "2026-12-02T10:00:00Z",
        86400);
    row("503, a date of asctime()", 503, "Wed Dec  2 10:00:00 2026", "2026-12-02T10:00:00Z", 86400);
    row("429, 30 days: 7 at most", 429, "2592000", "2026-12-31T10:00:00Z", 604800);
    row("503, 30 days: 7 at most", 503, "2592000", "2026-12-31T10:00:00Z", 604800);
    row("429, a date a year on: 7 days at most", 429, "Wed, 01 Dec 2027 10:00:00 GMT",
        "2027-12-01T10:00:00Z", 604800);
    row("503, a date a year on: 7 days at most", 503, "Wed, 01 Dec 2027 10:00:00 GMT",
        "2027-12-01T10:00:00Z", 604800);
    row("503, a minute: the interval still", 503, "60", "2026-12-01T10:01:00Z", 3600);
    row("503, a date gone by: the interval", 503, "Sun, 01 Nov 2026 10:00:00 GMT",
        "2026-11-01T10:00:00Z", 3600);
    row("503 without Retry-After", 503, "", "", 3600);
    row("503, a Retry-After that is neither", 503, "soon", "", 3600);
    row("500 with Retry-After: not a pause", 500, "86400", "", 3600);
}

// A server that asks for a pause gets it from the automatic checks, within 7 days; the clock
// is set, and the timer fired by hand.
void tst_Updater::pause()
{
    QFETCH(int, status);
    QFETCH(QByteArray, retryAfter);
    QFETCH(QString, said);
    QFETCH(int, nextAt);

    const QString url = server.url("/pause");
    HttpServer::Response response = HttpServer::Response::json("{}", status);
    if (!retryAfter.isEmpty())
        response.headers.append({ "Retry-After", retryAfter });
    server.setResponse("/pause", response);
    MZU::Internal::nowOverride = day0;
    MessageLog log;
    MessageLog::take(); // what tests before left
    MzUpdater updater("1.0.0");
    updater.setManifestAddress(url);
    QStringList seen;
    record(&updater, &seen);
    updater.setCheckInterval(3600);
    QTRY_COMPARE(seen.size(), 1);
    const QString phrase = status == 429 ? " Too Many Requests"
        : status == 503                  ? " Service Unavailable"
                                         : "";
    QCOMPARE(seen.first(),
        QStringLiteral("checkFailed Cannot download from %1 - answered HTTP %2%3%4")
            .arg(url)
            .arg(status)
            .arg(phrase, said));
    QCOMPARE(QSettings().value(lastCheckKey).toString(), "2026-12-01T10:00:00Z");

    const auto checksAt = [&](qint64 at) { return firesAt(updater, day0 + at, seen); };
    const int requests = server.requestCount("/pause");
    QVERIFY(!checksAt(3599));
    QVERIFY(!checksAt(nextAt - 1));
    QCOMPARE(server.requestCount("/pause"), requests);
    QVERIFY(checksAt(nextAt));
    QCOMPARE(server.requestCount("/pause"), requests + 1);
    // The host's own checks are the host's business.
    updater.checkUpdates();
    settle({ &updater });
    QCOMPARE(server.requestCount("/pause"), requests + 2);
}

// Each interval while the updater lives, counted from the last check, the host's too; an
// automatic check while one runs waits for its next turn, without a warning.
void tst_Updater::turns()
{
    MZU::Internal::nowOverride = day0;
    MessageLog log;
    MessageLog::take(); // what tests before left
    MzUpdater updater("1.0.0");
    updater.setManifestAddress(server.url("/fast"));
    QStringList seen;
    record(&updater, &seen);
    const auto checksAt = [&](qint64 at) { return firesAt(updater, day0 + at, seen); };
    const auto stored = [] { return QSettings().value(lastCheckKey).toString(); };
    updater.setCheckInterval(7200);
    QVERIFY(checksAt(0));
    QCOMPARE(stored(), "2026-12-01T10:00:00Z");
    QVERIFY(!checksAt(7199));
    QVERIFY(checksAt(7200));
    QCOMPARE(stored(), "2026-12-01T12:00:00Z");
    QVERIFY(!checksAt(7200 + 7199));

    MZU::Internal::nowOverride = day0 + 9000; // 12:30
    updater.checkUpdates();
    settle({ &updater });
    QCOMPARE(stored(), "2026-12-01T12:30:00Z");
    QVERIFY(!checksAt(7200 + 7200));
    QVERIFY(!checksAt(9000 + 7199));
    QVERIFY(checksAt(9000 + 7200));
    QCOMPARE(seen.count("checked"), 4);

    // Busy: the turn passes in silence, and the next comes once the running check is over.
    updater.setManifestAddress(server.url("/stalled"));
    const int stalled = server.requestCount("/stalled");
    MZU::Internal::nowOverride = day0 + 20000;
    updater.checkUpdates();
    QTRY_COMPARE(server.requestCount("/stalled"), stalled + 1);
    MZU::Internal::nowOverride = day0 + 20000 + 7200;
    schedulerOf(updater)->start(0);
    QTest::qWait(200);
    QCOMPARE(server.requestCount("/stalled"), stalled + 1);
    QVERIFY(updater.isChecking());
    updater.setManifestAddress(server.url("/fast"));
    updater.cancel();
    QTRY_COMPARE(seen.count("checked"), 5); // the turn it missed
    QCOMPARE(MessageLog::take(), QStringList());

    // Back to 0: no more checks.
    updater.setCheckInterval(0);
    QVERIFY(!schedulerOf(updater)->isActive());
    QVERIFY(!checksAt(400000));
    QCOMPARE(updater.checkInterval(), 0);
}

void tst_Updater::skip_data()
{
    QTest::addColumn<QJsonArray>("apps");
    QTest::addColumn<QStringList>("skips"); // given to skipVersion() in turn
    QTest::addColumn<QString>("skipped"); // skippedVersion() then
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("warnings");

    const QJsonObject critical { { "critical", true } };
    const QJsonArray two { release("1.5.0", "Smaller."), release("2.0.0", "Faster.") };
    const QStringList offered { "checked",
        "updateAvailable 2.0.0 | 2.0.0:\nFaster.\n1.5.0:\nSmaller." };
    const auto row = [](const char *name, const QJsonArray &apps, const QStringList &skips,
                         const QString &skipped, const QStringList &events,
                         const QStringList &warnings = {}) {
        QTest::newRow(name) << apps << skips << skipped << events << warnings;
    };
    row("nothing skipped", two, {}, "", offered);
    row("skip, then the same release: not offered", two, { "2.0.0" }, "2.0.0", { "checked" });
    row("skip, then an older release: not offered", QJsonArray { release("1.5.0", "Smaller.") },
        { "2.0.0" }, "2.0.0", { "checked" });
    row("skip, then a newer release: offered",
        QJsonArray { release("2.0.0", "Faster."), release("2.1.0", "Fixed.") }, { "2.0.0" },
        "2.0.0", { "checked", "updateAvailable 2.1.0 | 2.1.0:\nFixed.\n2.0.0:\nFaster." });
    row("skip, then the same release, critical: offered",
        QJsonArray { ManifestBuilder::release(appName, MZU::osString(), "2.0.0",
            { { "changelog", "Safer." }, { "critical", true } }) },
        { "2.0.0" }, "2.0.0", { "checked", "updateAvailable 2.0.0 | 2.0.0:\nSafer." });
    row("skip, then a critical release on the way: offered",
        QJsonArray { ManifestBuilder::release(appName, MZU::osString(), "1.5.0",
                         { { "changelog", "Smaller." }, { "critical", true } }),
            release("2.0.0", "Faster.") },
        { "2.0.0" }, "2.0.0", offered);
    row("skip, then forget", two, { "2.0.0", "" }, "", offered);
    row("a later skip replaces the first", two, { "2.0.0", "1.5.0" }, "1.5.0", offered);
    row("skip a text that is no version: refused", two, { "1.5.0", "two" }, "1.5.0", offered,
        { "Cannot skip \"two\" - not a version (MAJOR.MINOR.PATCH[-suffix])" });
}

// A version skipped is not offered again, but a newer or critical one is; offer() still holds
// what the check found, and the choice is kept across updaters (and runs).
void tst_Updater::skip()
{
    QFETCH(QJsonArray, apps);
    QFETCH(QStringList, skips);
    QFETCH(QString, skipped);
    QFETCH(QStringList, events);
    QFETCH(QStringList, warnings);

    MessageLog log;
    MessageLog::take(); // what tests before left
    {
        MzUpdater chooser("1.0.0");
        for (const QString &version : qAsConst(skips))
            chooser.skipVersion(version);
        QCOMPARE(chooser.skippedVersion(), skipped);
    }
    QCOMPARE(QSettings().value(skippedKey).toString(), skipped);
    QCOMPARE(QSettings().contains(skippedKey), !skipped.isEmpty());
    server.setResponse("/skip", manifest(apps));
    MzUpdater updater("1.0.0");
    QCOMPARE(updater.skippedVersion(), skipped);
    updater.setManifestAddress(server.url("/skip"));
    QStringList seen;
    record(&updater, &seen);
    updater.checkUpdates();
    settle({ &updater });
    QCOMPARE(seen, events);
    QCOMPARE(MessageLog::take(), warnings);
    // Found all the same.
    const MZU::Version newest = MZU::Version(apps.last().toObject().value("version").toString());
    QCOMPARE(updater.offer().version.toString(), newest.toString());
}

void tst_Updater::destroy_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("resultIn"); // the task has finished, its delivery is queued
    QTest::newRow("silent server") << "/stalled" << false;
    QTest::newRow("trickling server") << "/trickle" << false;
    QTest::newRow("result in, not delivered") << "/fast" << true;
}

// The host is destroyed mid-check, its updater with it: the destructor stops the check,
// runs none of the host's events, emits nothing, then or later, and returns at once. Many
// times over, keeping no descriptor (of a socket, or of a thread's event loop).
void tst_Updater::destroy()
{
    QFETCH(QString, target);
    QFETCH(bool, resultIn);

    pointAt(target);
    const auto openDescriptors = [] {
        return QDir("/proc/self/fd").entryList(QDir::NoDotAndDotDot | QDir::System).size();
    };
    MessageLog log;
    int descriptors = 0;
    for (int i = 0; i < 20; ++i) {
        if (i == 1) // after a warm-up: Qt opens some once per process
            descriptors = openDescriptors();
        const int requests = server.requestCount(target);
        auto *host = new QObject; // the updater's parent, as in applications
        auto *updater = new MzUpdater("1.0.0", host);
        QStringList seen;
        record(updater, &seen);
        updater->checkUpdates();
        if (resultIn) { // held back from delivery
            auto *watcher = updater->findChild<QFutureWatcherBase *>();
            watcher->blockSignals(true);
            QTRY_VERIFY(!watcher->isRunning());
        } else
            QTRY_COMPARE(server.requestCount(target), requests + 1);
        bool hostEventRan = false;
        QTimer::singleShot(0, [&] { hostEventRan = true; });

        MessageLog::take();
        QElapsedTimer clock;
        clock.start();
        delete host;
        QStringList messages = MessageLog::take();
        QVERIFY2(clock.elapsed() < 300, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!hostEventRan);
        QCOMPARE(messages,
            resultIn ? QStringList()
                     : QStringList { "Updagter async task is still running - wait" });
        QTest::qWait(10);
        QCOMPARE(seen, QStringList());
    }
    QTRY_VERIFY2_WITH_TIMEOUT(openDescriptors() <= descriptors,
        qPrintable(QStringLiteral("%1, %2 before").arg(openDescriptors()).arg(descriptors)), 5000);
}

void tst_Updater::shutdown_data()
{
    QTest::addColumn<QByteArray>("kind");
    QTest::addColumn<QString>("target");
    QTest::newRow("updater child of the application") << QByteArray("child") << "/trickle";
    QTest::newRow("updater destroyed after the application") << QByteArray("after") << "/trickle";
    QTest::newRow("host's own downloadJSon on the pool")
        << QByteArray("downloadJSon") << "/trickle";
    QTest::newRow("check after the application is gone") << QByteArray("late") << "/trickle";
    // A parse cannot be interrupted: the bounds keep it short, and the ones queued behind it
    // do not start.
    QTest::newRow("quit while full manifests are read") << QByteArray("children") << "/releases";
}

// Against a silent server the process still ends soon after leaving main, and nothing is
// emitted once the application object is gone.
void tst_Updater::shutdown()
{
    QFETCH(QByteArray, kind);
    QFETCH(QString, target);

    pointAt(target);
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
        { "--leave-main", QString::fromLatin1(kind), server.url(target) });
    QByteArray output;
    while (!output.contains("leaving\n") && child.waitForReadyRead(10000))
        output += child.readAllStandardOutput();
    QVERIFY2(output.contains("leaving\n"), output.constData());
    QElapsedTimer clock;
    clock.start();
    QVERIFY(child.waitForFinished(10000));
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    output += child.readAllStandardOutput();
    QCOMPARE(child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1, 0);
    QVERIFY2(!output.contains("signal"), output.constData());
    if (kind == "late")
        QVERIFY(child.readAllStandardError().contains("Cannot check for updates - no application"));
}

int main(int argc, char *argv[])
{
    if (argc == 4 && qstrcmp(argv[1], "--leave-main") == 0)
        return leaveMain(argc, argv);
    QCoreApplication app(argc, argv);
    tst_Updater test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_updater.moc"
