// SPDX-License-Identifier: MIT
#include "download/signature_p.h"
#include "downloadjson.h"
#include "httpserver.h"
#include "manifestbuilder.h"
#include "messagelog.h"
#include "minisign.h"
#include "mzupdater.h"
#include "peakmemory.h"

#include <QNetworkProxy>
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest> // and QtCore with it

namespace {

const QString appName = QStringLiteral("TestApp");
const QString lastCheckKey = QStringLiteral("mzupdater/lastCheck");
const QString skippedKey = QStringLiteral("mzupdater/skippedVersion");
// 2026-12-01T10:00:00Z: the clock of the tests that set it.
const qint64 day0 = QDateTime(QDate(2026, 12, 1), QTime(10, 0), Qt::UTC).toSecsSinceEpoch();
// What a check of "/fast" emits, joined by '|'.
const QString fastEvents = QStringLiteral("checked 2.0.0|updateAvailable 2.0.0 | 2.0.0:\nFaster.");
#ifdef __SANITIZE_ADDRESS__ // which keeps freed memory a while, and parses slowly
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

QJsonObject release(const QString &version, const QJsonValue &changelog = QJsonValue::Undefined,
    const QString &name = appName, const QString &os = MZU::osString())
{
    return ManifestBuilder::release(name, os, version, { { "changelog", changelog } });
}

HttpServer::Response manifest(const QJsonArray &apps)
{
    return HttpServer::Response::json(ManifestBuilder::manifest(apps).toJson());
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

// Records the signals of `updater` in order, checked() with the version offer() then holds (if
// any); the slot of the one named `deleteOn` deletes it.
void record(MzUpdater *updater, QStringList *events, const QString &deleteOn = QString())
{
    const auto note = [=](const QString &event) {
        events->append(event);
        if (!deleteOn.isEmpty() && event.startsWith(deleteOn))
            delete updater;
    };
    QObject::connect(updater, &MzUpdater::checked, [=] {
        const MZU::Version offered = updater->offer().version;
        note(offered.isNull() ? "checked" : "checked " + offered.toString());
    });
    QObject::connect(updater, &MzUpdater::updateAvailable,
        [=](const QString &v, const QString &log) { note("updateAvailable " + v + " | " + log); });
    QObject::connect(
        updater, &MzUpdater::checkFailed, [=](const QString &why) { note("checkFailed " + why); });
}

// Waits until the checks of @p updaters have been delivered (or their updaters deleted).
void settle(const QList<QPointer<MzUpdater>> &updaters, int timeoutMs = 30000)
{
    QTRY_VERIFY_WITH_TIMEOUT(std::none_of(updaters.begin(), updaters.end(),
                                 [](const QPointer<MzUpdater> &u) { return u && u->isChecking(); }),
        timeoutMs);
}

// An updater of @p address that records its signals in `seen`.
struct Recorded : MzUpdater
{
    explicit Recorded(const QString &address)
        : MzUpdater("1.0.0")
    {
        setManifestAddress(address);
        record(this, &seen);
    }
    // Checks, and waits for the end: the signals of the check, joined by '|'.
    QString check()
    {
        const auto before = seen.size();
        checkUpdates();
        settle({ this });
        return seen.mid(before).join('|');
    }
    // The updater's own timer, which starts the automatic checks.
    QTimer *scheduler() { return findChild<QTimer *>(QString(), Qt::FindDirectChildrenOnly); }
    // Sets the clock to @p now and fires the timer, as the time come would; true when that
    // started a check, which it waits for.
    bool firesAt(qint64 now)
    {
        const auto before = seen.size();
        MZU::Internal::nowOverride = now;
        QTimer *timer = scheduler();
        timer->start(0);
        // Until it fired: then it is armed again (for the next turn, or the one after the check
        // it started), or stopped.
        return QTest::qWaitFor([timer] { return !timer->isActive() || timer->remainingTime() > 0; })
            && QTest::qWaitFor([this] { return !isChecking(); }, 10000) && seen.size() > before;
    }
    QStringList seen;
};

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

    HttpServer server;
    QString settingsPath;
    QTemporaryDir settingsHome;

    // Writes the maintenance tool's settings beside the test binary.
    void writeSettings(const QByteArray &content)
    {
        QFile file(settingsPath);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
        QVERIFY(file.flush());
        // QSettings keeps a parsed file while its size and time stamp stay the same.
        static QDateTime stamp;
        stamp = qMax(QDateTime::currentDateTime(), stamp.addSecs(1));
        QVERIFY(file.setFileTime(stamp, QFileDevice::FileModificationTime));
    }
    void pointAt(const QString &target)
    {
        writeSettings("[URL]\nVersions=" + server.url(target).toUtf8() + '\n');
    }

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setApplicationName(appName);
        // The sequences accepted, the last check and the skipped version go to a settings file
        // of this run's own: another run of these tests at the same time must not clear it.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(settingsHome.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsHome.path());
        QCoreApplication::setOrganizationName(QStringLiteral("mzupdater-tests"));
        settingsPath = QCoreApplication::applicationDirPath() + "/maintenancetool.ini";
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
        // The largest manifest hosts read: 4 MiB of releases, as many as the bound allows.
        server.setResponse("/releases",
            full(R"({"name": "TestApp", "os": ")" + MZU::osString().toUtf8()
                + R"(", "version": "1.0.%1", "changelog": "Fixes and more fixes."})"));
        // A task's thread goes back to the pool a moment after its result: let idle ones go.
        QThreadPool::globalInstance()->setExpiryTimeout(50);
    }
    void cleanupTestCase() { QFile::remove(settingsPath); }
    void cleanup()
    {
        QNetworkProxy::setApplicationProxy(QNetworkProxy());
        QThreadPool::globalInstance()->setMaxThreadCount(QThread::idealThreadCount());
        MZU::Internal::nowOverride = 0;
        QVERIFY(MZU::setTrustedKeys({}));
        QSettings().remove(lastCheckKey);
        QSettings().remove(skippedKey);
        MessageLog::take(); // what the test left
    }

    void check_data()
    {
        QTest::addColumn<QString>("address"); // a path on the server, or empty: the built-in one
        QTest::addColumn<QByteArray>("settings"); // %1: the address
        QTest::addColumn<HttpServer::Response>("response");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("deleteOn"); // the signal whose slot deletes the updater
        QTest::addColumn<QStringList>("chosen"); // given to setManifestAddress() in turn
        QTest::addColumn<QStringList>("skips"); // to skipVersion(), by an updater before

        QTest::addColumn<QString>("skipped"); // skippedVersion() then
        QTest::addColumn<QStringList>("events"); // empty: checkFailed with the last warning
        QTest::addColumn<QStringList>("warnings"); // %1: the address

        using R = HttpServer::Response;
        const QByteArray pointAt = "[URL]\nVersions=%1\n";
        const auto row = [&](const char *name, const QString &address, const R &response,
                             const QStringList &events, const QStringList &warnings = {},
                             const QString &current = "1.0.0", const QByteArray &settings = {},
                             const QString &deleteOn = {}, const QStringList &chosen = {}) {
            QTest::newRow(name) << address << (settings.isNull() ? pointAt : settings) << response
                                << current << deleteOn << chosen << QStringList() << QString()
                                << events << warnings;
        };
        const QJsonArray apps { release("1.1.0", "Faster start."),
            release("2.0.0-rc1", "New look.\nDark mode."), release("1.5.0"),
            release("9.0.0", "Not our OS.", appName, "other-os"),
            release("7.0.0", "Not ours.", "OtherApp") };
        const R two = manifest({ release("2.0.0") });
        const QStringList offered { "checked 2.0.0", "updateAvailable 2.0.0 | " };

        row("update with suffix", "/newer", manifest(apps),
            { "checked 2.0.0-rc1",
                "updateAvailable 2.0.0-rc1 | 2.0.0-rc1:\nNew look.\nDark mode.\n1.1.0:\nFaster "
                "start." });
        row("no newer release", "/newer", manifest(apps), { "checked" }, {}, "2.0.0-rc1");
        // Null, as before, so every release is newer; but the host is told at construction. The
        // host's address comes first, and empty gives the settings back.
        row("current version not a version; address set, then emptied", "/two", two, offered,
            { "Current version  \"v2.0.0\"  is not a version (MAJOR.MINOR.PATCH[-suffix]); "
              "every release will look newer" },
            "v2.0.0", {}, {}, { "https://example.com/other.json", "" });
        // The settings file is UTF-8; an unquoted value with commas is taken as written.
        row("UTF-8 address, deleted in checked's slot", "/caf\u00e9/Versions.json", two,
            { "checked 2.0.0" }, {}, "1.0.0", {}, "checked");
        row("address with a comma", "/list?channels=stable, beta", two, offered, {}, "1.0.0", {},
            "updateAvailable");
        // The built-in address, served by the loopback server as a proxy (no settings file takes
        // the same path).
        row("empty value keeps the default", "", two, offered, {}, "1.0.0", "[URL]\nVersions=\n");
        // A bad address changes nothing.
        row("address set not http", "/two", two, offered,
            { "Manifest address ftp://user:***@example.com/V\\n.json refused - not an http or "
              "https URL; the address stays %1" },
            "1.0.0", "[URL]\nVersions=%1/elsewhere\n", {},
            { "%1", "ftp://user:s3cret@example.com/V\n.json" });
        // A failed check emits the last line it logged as checkFailed's reason (a root named
        // otherwise: sequence()).
        row("array root", "/array", R::json(R"([{"name": "Versions.json"}])"), {},
            { "Cannot read %1 - not a \"Versions.json\" document: its root is an array" });
        row("HTTP error, deleted in checkFailed's slot", "/gone", R::json("{}", 404), {},
            { namError("Error transferring %1 - server replied: Not Found"),
                "Cannot download from %1 - answered HTTP 404 Not Found" },
            "1.0.0", {}, "checkFailed");
        // The largest a server may send: the host's peak grows by far less than 256 MiB, what
        // Qt would build from it is counted first, and its parse waits for any other.
        row("4 MiB of minimal releases", "/minimal",
            full(R"({"os": ")" + MZU::osString().toUtf8()
                + R"(", "name": "a", "version": "1.0.1"})"),
            {}, { "Cannot read %1 - more than 50,000 JSON objects and arrays" });
        row("arrays nested 1,000 deep", "/deep",
            manifest({ release("2.0.0"),
                QJsonDocument::fromJson(QByteArray(1000, '[') + QByteArray(1000, ']')).array() }),
            {}, { "Cannot read %1 - nested deeper than 64" });

        // A version skipped is not offered again, but a newer or critical one is; offer() still
        // holds what the check found, the newest release.
        const auto skipRow = [&](const char *name, const QJsonArray &apps, const QStringList &skips,
                                 const QString &skipped, bool offered,
                                 const QStringList &warnings = {}) {
            const QString newest = apps.last().toObject().value("version").toString();
            const QStringList events { "checked " + newest, "updateAvailable " + newest + " | " };
            QTest::newRow(name) << "/skip" << pointAt << manifest(apps) << "1.0.0" << QString()
                                << QStringList() << skips << skipped
                                << QStringList(events.mid(0, offered ? 2 : 1)) << warnings;
        };
        const QJsonArray older { release("1.5.0"), release("2.0.0") };
        skipRow("skip, then the same release: not offered", older, { "2.0.0" }, "2.0.0", false);
        skipRow("skip, then an older release: not offered", { release("1.5.0") }, { "2.0.0" },
            "2.0.0", false);
        skipRow("skip, then a newer release: offered", { release("2.0.0"), release("2.1.0") },
            { "2.0.0" }, "2.0.0", true);
        skipRow("skip, then the same release, a critical one on the way: offered",
            { ManifestBuilder::release(appName, MZU::osString(), "1.5.0", { { "critical", true } }),
                release("2.0.0") },
            { "2.0.0" }, "2.0.0", true);
        skipRow("skip, then forget", older, { "2.0.0", "" }, "", true);
        skipRow("a later skip replaces the first; no version refused", older,
            { "2.0.0", "1.5.0", "two" }, "1.5.0", true,
            { "Cannot skip \"two\" - not a version (MAJOR.MINOR.PATCH[-suffix])" });
    }
    void check()
    {
        QFETCH(QString, address);
        QFETCH(QByteArray, settings);
        QFETCH(HttpServer::Response, response);
        QFETCH(QString, current);
        QFETCH(QString, deleteOn);
        QFETCH(QStringList, chosen);
        QFETCH(QStringList, skips);
        QFETCH(QString, skipped);
        QFETCH(QStringList, events);
        QFETCH(QStringList, warnings);

        // The built-in address must not leave the machine: every request goes to the loopback
        // server as a proxy, which receives the absolute URL and never resolves its host.
        const bool builtIn = address.isEmpty();
        const QString url = builtIn ? MZUPDATER_DEFAULT_MANIFEST_URL : server.url(address);
        if (builtIn)
            QNetworkProxy::setApplicationProxy(QNetworkProxy(
                QNetworkProxy::HttpProxy, "127.0.0.1", quint16(QUrl(server.url("")).port())));
        // The target as it goes over the wire, percent-encoded.
        const QString target = builtIn
            ? url
            : QString(QUrl(url, QUrl::TolerantMode)
                          .toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority));
        server.setResponse(target, response);
        writeSettings(settings.replace("%1", url.toUtf8()));
        const int before = server.requestCount(target);

        QStringList seen;
        MessageLog log;
        for (const QString &version : qAsConst(skips)) // kept across updaters (and runs)
            MzUpdater("1.0.0").skipVersion(version);
        const PeakMemory memory;
        QPointer<MzUpdater> updater = new MzUpdater(current);
        QCOMPARE(updater->skippedVersion(), skipped);
        for (const QString &address : chosen)
            updater->setManifestAddress(QString(address).replace("%1", url));
        QCOMPARE(updater->manifestAddress(), url);
        record(updater, &seen, deleteOn);
        updater->checkUpdates();
        settle({ updater });
        QVERIFY2(sanitized || memory.grownKiB() < 256 * 1024,
            qPrintable(QString::number(memory.grownKiB())));
        // The offer is kept for the address checked.
        if (updater)
            QCOMPARE(updater->offer().address, seen.value(0).startsWith("checked") ? url : "");
        delete updater; // the destructor of a delivered updater is silent
        if (events.isEmpty())
            events << "checkFailed " + warnings.last();
        events.replaceInStrings("%1", url);
        warnings.replaceInStrings("%1", url);
        QCOMPARE(cut(seen, events), events);
        QCOMPARE(cut(MessageLog::take(), warnings), warnings);
        QCOMPARE(server.requestCount(target), before + 1);
    }

    // One check at a time for each updater, while many check at once.
    void busy()
    {
        pointAt("/slow");
        const int count = 30;
        QStringList seen;
        MessageLog log;
        QObject owner; // of the updaters, which it deletes before `seen`
        QList<QPointer<MzUpdater>> updaters;
        for (int i = 0; i < count; ++i) {
            updaters << new MzUpdater("1.0.0", &owner);
            record(updaters.last(), &seen);
            // Before any check the watcher has no result: there is nothing to deliver.
            QVERIFY(QMetaObject::invokeMethod(updaters.last(), "asyncFinished"));
            updaters.last()->checkUpdates();
            updaters.last()->checkUpdates();
        }
        settle(updaters);
        QCOMPARE(MessageLog::take().join('|'),
            QString("Cannot check for updates - busy|").repeated(count).chopped(1));
        QCOMPARE(seen.join('|'), QString(fastEvents + '|').repeated(count).chopped(1));

        // Eight checks of the largest manifest at once (two sanitized) cost about what one does.
        const int largest = sanitized ? 2 : 8;
        pointAt("/releases");
        seen.clear();
        const PeakMemory memory;
        for (int i = 0; i < largest; ++i)
            updaters.at(i)->checkUpdates();
        settle(updaters, 60000); // one after the other
        QVERIFY2(sanitized || memory.grownKiB() < 256 * 1024,
            qPrintable(QString::number(memory.grownKiB())));
        QCOMPARE(seen.filter("checked 1.0.").size(), largest);

        // Checks waiting on the network hold no thread: the host's pool stays the host's, and
        // many updaters do not mean many threads.
        pointAt("/stalled");
        QThreadPool::globalInstance()->setMaxThreadCount(2); // back to the default in cleanup()
        const auto threadCount = [] {
            return QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
        };
        const auto threadsBefore = threadCount();
        const int stalled = server.requestCount("/stalled");
        for (int i = 0; i < 200; ++i)
            (new MzUpdater("1.0.0", &owner))->checkUpdates();
        QTRY_VERIFY(server.requestCount("/stalled") >= stalled + 6); // Qt's most for one host
        const auto threadsDuring = threadCount();
        std::atomic_bool ran { false };
        QElapsedTimer clock;
        clock.start();
        QThreadPool::globalInstance()->start([&ran] { ran = true; });
        while (!ran && clock.elapsed() < 5000) // the event loop held, as by a busy host
            QThread::msleep(1);
        QVERIFY2(clock.elapsed() < 100, qPrintable(QString::number(clock.elapsed())));
        QVERIFY2(threadsDuring - threadsBefore < 5, qPrintable(QString::number(threadsDuring)));
    }

    void schedule_data()
    {
        QTest::addColumn<int>("interval");
        QTest::addColumn<QString>("stored"); // the last check stored (null: none); "now-N": N s ago
        QTest::addColumn<int>("effective"); // checkInterval() then; raised with a warning
        QTest::addColumn<int>("waitMs"); // until the first check

        QTest::newRow("no stored check: at once") << 86400 << QString() << 86400 << 0;
        QTest::newRow("a stored time in the future: at once") << 86400 << "now+86400" << 86400 << 0;
        QTest::newRow("60 s: raised to 3600; a recent stored check: waits for the rest")
            << 60 << "now-3598" << 3600 << 2000;
        // A stored text that is no time counts as no stored check (the first check of all).
        QTest::newRow("negative: raised; a stored text that is no time: at once")
            << -5 << "yesterday" << 3600 << 0;
    }
    // The first automatic check, on the real clock: at once, or when the stored check is an
    // interval old, and from the event loop in either case. (The interval 0, the default, and
    // no checks with it: turns().)
    void schedule()
    {
        QFETCH(int, interval);
        QFETCH(QString, stored);
        QFETCH(int, effective);
        QFETCH(int, waitMs);

        if (stored.startsWith("now")) // "+N" or "-N"
            stored = MZU::Internal::utcText(MZU::Internal::secondsNow() + stored.mid(3).toInt());
        if (!stored.isNull())
            QSettings().setValue(lastCheckKey, stored);
        MessageLog log;
        Recorded updater(server.url("/fast"));
        QCOMPARE(updater.checkInterval(), 0);
        QElapsedTimer clock;
        clock.start();
        updater.setCheckInterval(interval);
        QCOMPARE(updater.checkInterval(), effective);
        const QString raised = "Check interval of %1 s raised to 3600 s: one check an hour is the "
                               "most a server should get from one install";
        QCOMPARE(MessageLog::take(),
            interval == effective ? QStringList() : QStringList { raised.arg(interval) });
        QVERIFY(!updater.isChecking()); // not before the event loop runs
        QTRY_VERIFY_WITH_TIMEOUT(updater.isChecking() || !updater.seen.isEmpty(), waitMs + 2000);
        const qint64 waited = clock.elapsed();
        QVERIFY2(
            waited >= waitMs - 1000 && waited < waitMs + 1000, qPrintable(QString::number(waited)));
        settle({ &updater });
        QCOMPARE(updater.seen.join('|'), fastEvents);
        // The next is an interval on: the timer waits an hour at most at a time.
        const int remaining = updater.scheduler()->remainingTime();
        QVERIFY2(remaining > 3590 * 1000 && remaining <= 3780 * 1000,
            qPrintable(QString::number(remaining)));
    }

    void pause_data()
    {
        QTest::addColumn<QByteArray>("retryAfter"); // the header
        QTest::addColumn<QString>("answer"); // the reason's end, from the status served
        QTest::addColumn<int>("nextAt"); // the next automatic check, in seconds from the first

        // The interval is an hour, and the check is made at 2026-12-01T10:00:00Z.
        const QString retry = "; asked to retry after 2026-12-";
        QTest::newRow("429, seconds")
            << QByteArray("7200") << "429 Too Many Requests" + retry + "01T12:00:00Z" << 7200;
        QTest::newRow("503, a date")
            << QByteArray("Tue, 08 Dec 2026 10:00:00 GMT")
            << "503 Service Unavailable" + retry + "08T10:00:00Z" << 604800;
        QTest::newRow("429, 30 days: 7 at most")
            << QByteArray("2592000") << "429 Too Many Requests" + retry + "31T10:00:00Z" << 604800;
        QTest::newRow("503, a minute: the interval still")
            << QByteArray("60") << "503 Service Unavailable" + retry + "01T10:01:00Z" << 3600;
        QTest::newRow("503, a Retry-After that is neither")
            << QByteArray("soon") << QString("503 Service Unavailable") << 3600;
        QTest::newRow("500 with Retry-After: not a pause")
            << QByteArray("86400") << QString("500") << 3600;
    }
    // A server that asks for a pause gets it from the automatic checks, within 7 days; the
    // clock is set, and the timer fired by hand. The host's own checks are the host's business.
    void pause()
    {
        QFETCH(QByteArray, retryAfter);
        QFETCH(QString, answer);
        QFETCH(int, nextAt);

        HttpServer::Response response = HttpServer::Response::json("{}", answer.left(3).toInt());
        response.headers.append({ "Retry-After", retryAfter });
        server.setResponse("/pause", response);
        MZU::Internal::nowOverride = day0;
        MessageLog log;
        Recorded updater(server.url("/pause"));
        updater.setCheckInterval(3600);
        QTRY_COMPARE(updater.seen.join('|'),
            "checkFailed Cannot download from " + server.url("/pause") + " - answered HTTP "
                + answer);
        QVERIFY(!updater.firesAt(day0 + nextAt - 1));
        QVERIFY(updater.firesAt(day0 + nextAt));
        QVERIFY(updater.check().startsWith("checkFailed "));
    }

    // Each interval while the updater lives, counted from the last check, the host's too; an
    // automatic check while one runs waits for its next turn, without a warning.
    void turns()
    {
        MZU::Internal::nowOverride = day0;
        MessageLog log;
        Recorded updater(server.url("/fast"));
        const auto checksAt = [&](qint64 at) { return updater.firesAt(day0 + at); };
        updater.setCheckInterval(7200);
        QVERIFY(checksAt(0));
        QCOMPARE(QSettings().value(lastCheckKey).toString(), "2026-12-01T10:00:00Z");
        QVERIFY(!checksAt(7199));
        QVERIFY(checksAt(7200));

        MZU::Internal::nowOverride = day0 + 9000; // 12:30
        QCOMPARE(updater.check(), fastEvents);
        QVERIFY(!checksAt(9000 + 7199));
        QVERIFY(checksAt(9000 + 7200));

        // Busy: the turn passes in silence, and the next comes once the running check is over.
        // That one is canceled: it emits nothing, and the next starts at once.
        updater.setManifestAddress(server.url("/stalled"));
        const int stalled = server.requestCount("/stalled");
        MZU::Internal::nowOverride = day0 + 20000;
        updater.checkUpdates();
        MZU::Internal::nowOverride = day0 + 20000 + 7200;
        updater.scheduler()->start(0);
        QTest::qWait(200);
        QCOMPARE(server.requestCount("/stalled"), stalled + 1);
        QVERIFY(updater.isChecking());
        updater.setManifestAddress(server.url("/fast"));
        updater.cancel();
        QTRY_COMPARE(updater.seen.join('|'), QString(fastEvents + '|').repeated(5).chopped(1));
        QCOMPARE(MessageLog::take(), QStringList());

        // Back to 0: no more checks.
        updater.setCheckInterval(0);
        QVERIFY(!updater.scheduler()->isActive());
        QVERIFY(!checksAt(400000));
    }

    // The highest sequence accepted is kept for the address, across updaters, and only once the
    // whole manifest was accepted: a document that failed the root test leaves it as it was.
    // (The rules of sequences: tst_download.)
    void sequence()
    {
        const QString path = QStringLiteral("/sequence/Versions.json");
        const QString url = server.url(path);
        QVERIFY(MZU::setTrustedKeys({ publicKey("c.pub") })); // the key minisign() signs with
        MessageLog log;
        // A null comment: no signature.
        const auto check = [&](const char *version, const QByteArray &comment,
                               const QString &name = "Versions.json") {
            const QByteArray body = ManifestBuilder::manifest({ release(version) }, name).toJson();
            server.setResponse(path, HttpServer::Response::json(body));
            server.setResponse(path + ".minisig",
                HttpServer::Response::json(minisign(body, comment), comment.isNull() ? 404 : 200));
            return Recorded(url).check(); // a new updater for each check
        };
        const QString refused = "checkFailed Refusing the manifest from " + url + " - ";
        QCOMPARE(check("1.2.0", "seq=50", "versions.json"),
            "checkFailed Cannot read " + url
                + " - not a \"Versions.json\" document: its root \"name\" is \"versions.json\"");
        QVERIFY(check("1.3.0", QByteArray()).startsWith(refused + "signature missing: "));
        QCOMPARE(check("1.2.0", "seq=42"), "checked 1.2.0|updateAvailable 1.2.0 | ");
        QCOMPARE(check("1.1.0", "seq=41"),
            refused
                + "sequence 41 is older than sequence 42, accepted before; the server may be "
                  "replaying an old manifest");

        // The install's place in rollouts is made once and kept.
        QSettings().remove("mzupdater/installId");
        const QString id = MzUpdater("1.0.0").installId();
        QVERIFY(!QUuid(id).isNull());
        QCOMPARE(MzUpdater("1.0.0").installId(), id);
    }

    // The host is destroyed mid-check, its updater with it: the destructor stops the check,
    // runs none of the host's events, emits nothing, then or later, and returns at once. Many
    // times over, keeping no descriptor (of a socket, or of a thread's event loop).
    void destroy()
    {
        const auto openDescriptors = [] {
            return QDir("/proc/self/fd").entryList(QDir::NoDotAndDotDot | QDir::System).size();
        };
        MessageLog log;
        auto descriptors = openDescriptors();
        // A silent server, a trickling one, and a result in whose delivery is held back.
        const QStringList targets { "/stalled", "/trickle", "/fast" };
        for (int i = 0; i < 60; ++i) {
            const QString target = targets.at(i / 20);
            const bool resultIn = target == "/fast";
            pointAt(target);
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
            QVERIFY2(clock.elapsed() < 300, qPrintable(QString::number(clock.elapsed())));
            QVERIFY(!hostEventRan);
            QCOMPARE(MessageLog::take(),
                resultIn ? QStringList()
                         : QStringList { "Updagter async task is still running - wait" });
            QTest::qWait(10);
            QCOMPARE(seen, QStringList());
        }
        QTRY_VERIFY2_WITH_TIMEOUT(openDescriptors() <= descriptors,
            qPrintable(QStringLiteral("%1, %2 before").arg(openDescriptors()).arg(descriptors)),
            5000);
    }

    // Against a trickling server the process still ends soon after leaving main, and nothing
    // is emitted once the application object is gone: with an updater child of the application,
    // one destroyed after it, the host's own downloadJSon() on the pool, a check after the
    // application is gone, and a quit while full manifests are read (a parse cannot be
    // interrupted: the bounds keep it short, and the ones queued behind it do not start).
    void shutdown()
    {
        for (const QString &kind :
            QStringList { "child", "after", "downloadJSon", "late", "children" }) {
            const QString target = kind == "children" ? "/releases" : "/trickle";
            pointAt(target);
            QProcess child;
            child.start(QCoreApplication::applicationFilePath(),
                { "--leave-main", kind, server.url(target) });
            QByteArray output;
            while (!output.contains("leaving\n") && child.waitForReadyRead(10000))
                output += child.readAllStandardOutput();
            QVERIFY2(output.contains("leaving\n"), qPrintable(kind + ": " + output));
            QElapsedTimer clock;
            clock.start();
            QVERIFY2(child.waitForFinished(10000), qPrintable(kind));
            QVERIFY2(
                clock.elapsed() < 2000, qPrintable(kind + ": " + QString::number(clock.elapsed())));
            output += child.readAllStandardOutput();
            QCOMPARE(child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1, 0);
            QVERIFY2(!output.contains("signal"), qPrintable(kind + ": " + output));
            if (kind == "late")
                QVERIFY(child.readAllStandardError().contains(
                    "Cannot check for updates - no application"));
        }
    }
};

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
