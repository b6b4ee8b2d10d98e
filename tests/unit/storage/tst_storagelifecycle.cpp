// Opening, migrating and sharing the storage: which locations mean which engine, databases
// that are not ours, migrations applied once even by racing processes, one connection per
// thread, and the sentences of an unreachable or busy database.

#include "support/storagefixture.h"

#include "storage/migrationcatalog.h"
#include "storage/sqldialect.h"

#include <QSqlQuery>
#include <QThread>

#include <thread>

using namespace vorna::service;

namespace {

// The number of the newest migration; a new one must be counted here on purpose.
constexpr int latestSchema = 13;

StorageError presenceNow(Database &storage)
{
    return storage.presence().presence(managerOfAll(), {QDateTime(QDate(2024, 3, 5), QTime(12, 0), Qt::UTC), 1, {}},
                            [](const PresenceRow &) {});
}

} // namespace

class TestStorageLifecycle : public StorageTestCase
{
    Q_OBJECT

private slots:

    void locationChoosesEngine_data();
    void locationChoosesEngine();
    void connectionStringRetargeted_data();
    void connectionStringRetargeted();
    void unreadableConnectionStringIsRefused();
    void unreachableServerIsReportedWithAdvice();
    void migrationCatalogPicksEngineVariants();
    void emptyDatabaseHasVersionZero();
    void migrationsAreIdempotent();
    void racingMigrationsApplyOnce();
    void foreignDatabaseIsRefused();
    void newerSchemaIsRefused();
    void sqliteFileThatIsNoDatabaseIsRefused();
    void sqliteFolderIsCreatedAndWalIsOn();
    void eachThreadHasItsOwnConnection();
    void connectionsCloseWhenStorageDiesFirst();
    void lostServerConnectionIsReopened_data();
    void lostServerConnectionIsReopened();
    void busyDatabaseSaysSo();
};

void TestStorageLifecycle::locationChoosesEngine_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<bool>("postgres");

    QTest::newRow("uri") << "postgresql://vorna@db.example:5432/vorna" << true;
    QTest::newRow("short uri") << "postgres://localhost/vorna" << true;
    QTest::newRow("conninfo with host") << "host=127.0.0.1 port=5432 user=vorna" << true;
    QTest::newRow("conninfo with dbname only") << "dbname=vorna" << true;
    QTest::newRow("conninfo with spaces around =") << "user=vorna  host = /run/postgresql" << true;
    QTest::newRow("conninfo with user only") << "user=vorna" << true;
    QTest::newRow("conninfo naming a service") << "service=vorna" << true;
    QTest::newRow("conninfo with addresses") << "hostaddr=127.0.0.1,127.0.0.2 port=5432,5433" << true;
    QTest::newRow("absolute path") << "/var/lib/vorna-service/vorna.db" << false;
    QTest::newRow("file named like a keyword string, given as ./") << "./user=1.db" << false;
    QTest::newRow("relative path") << "data/vorna.db" << false;
    QTest::newRow("path that mentions host=") << "/srv/ghost=1/vorna.db" << false;
    QTest::newRow("file named like a keyword") << "dbname.db" << false;
}

void TestStorageLifecycle::locationChoosesEngine()
{
    QFETCH(QString, location);
    QFETCH(bool, postgres);
    QCOMPARE(isPostgresLocation(location), postgres);
}

void TestStorageLifecycle::connectionStringRetargeted_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("expected");

    QTest::newRow("conninfo") << "host=127.0.0.1 port=5432 dbname=postgres user=vorna"
                              << "user='vorna' host='127.0.0.1' port='5432' dbname='bench'";
    QTest::newRow("uri with password") << "postgresql://vorna:s3cr%20t@db.local:6543/postgres?sslmode=require"
                                       << "user='vorna' password='s3cr t' host='db.local' port='6543' sslmode='require' dbname='bench'";
    QTest::newRow("quoted values") << "host=/run/pg application_name='my panel' user='o\\'brien'"
                                   << "user='o\\'brien' host='/run/pg' application_name='my panel' dbname='bench'";
}

void TestStorageLifecycle::connectionStringRetargeted()
{
    QFETCH(QString, location);
    QFETCH(QString, expected);
    QString problem;
    QCOMPARE(postgresLocationWithDatabase(location, QStringLiteral("bench"), &problem), expected);
    QVERIFY(problem.isEmpty());
    QVERIFY(postgresLocationWithDatabase(QStringLiteral("host='open"), QStringLiteral("bench"), &problem).isEmpty());
    QVERIFY(!problem.isEmpty());
}

void TestStorageLifecycle::unreadableConnectionStringIsRefused()
{
    StorageError error;
    QVERIFY(!openDatabase(QStringLiteral("host=127.0.0.1 dbname='never closed"), &error));
    QCOMPARE(error.code, StorageError::InvalidArgument);
    QVERIFY2(error.message.startsWith(QLatin1String("The PostgreSQL connection string cannot be read")),
             qPrintable(error.message));

    QVERIFY(!openDatabase(QStringLiteral("host=127.0.0.1 colour=blue"), &error));
    QCOMPARE(error.code, StorageError::InvalidArgument);
    QVERIFY2(error.message.contains(QLatin1String("colour")), qPrintable(error.message));

    QVERIFY(!openDatabase(QStringLiteral("   "), &error));
    QCOMPARE(error.code, StorageError::InvalidArgument);
}

void TestStorageLifecycle::unreachableServerIsReportedWithAdvice()
{
    StorageError error;
    // Port 1 on loopback: refused at once, nothing listens there.
    QVERIFY(!openDatabase(QStringLiteral("host=127.0.0.1 port=1 dbname=vorna user=vorna connect_timeout=3"), &error));
    QCOMPARE(error.code, StorageError::Unavailable);
    QVERIFY2(error.message.startsWith(QLatin1String("Cannot open the PostgreSQL database \"vorna\" on 127.0.0.1:1 (")),
             qPrintable(error.message));
    QVERIFY2(error.message.endsWith(QLatin1String("Check that the server is running and that the connection string is right.")),
             qPrintable(error.message));
}

void TestStorageLifecycle::migrationCatalogPicksEngineVariants()
{
    QString problem;
    const QHash<QString, QString> tokens{{QStringLiteral("@ID@"), QStringLiteral("KEY")},
                                         {QStringLiteral("@BYTES@"), QStringLiteral("BLOB")}};
    const QVector<Migration> sqlite = MigrationCatalog::load(QStringLiteral("sqlite"), tokens, &problem);
    const QVector<Migration> postgres = MigrationCatalog::load(QStringLiteral("postgresql"), tokens, &problem);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QCOMPARE(sqlite.size(), latestSchema);
    QCOMPARE(postgres.size(), latestSchema);
    for (int i = 0; i < latestSchema; ++i) {
        QCOMPARE(sqlite.at(i).version, i + 1);
        QCOMPARE(postgres.at(i).version, i + 1);
    }
    QCOMPARE(sqlite.at(1).name, QStringLiteral("0002_presence_index.sql"));
    QCOMPARE(postgres.at(1).name, QStringLiteral("0002_presence_index.postgresql.sql"));
    QVERIFY(postgres.at(1).statements.join(' ').contains(QLatin1String("INCLUDE (activity_kind_id)")));
    QCOMPARE(sqlite.at(0).name, postgres.at(0).name);
    // Stand-ins replaced, comments gone, one statement per ";".
    const QString schema = sqlite.at(0).statements.join(QLatin1Char('\n'));
    QVERIFY(schema.contains(QLatin1String("id KEY,")) && schema.contains(QLatin1String("bytes BLOB NOT NULL")));
    QVERIFY(!schema.contains(QLatin1Char('@')) && !schema.contains(QLatin1String("--")));
    QVERIFY(sqlite.at(0).statements.first().startsWith(QLatin1String("CREATE TABLE departments")));

    QCOMPARE(MigrationCatalog::splitStatements(QStringLiteral("-- a comment; with a semicolon\nSELECT 1;\n\n  SELECT 2 -- tail\n;")),
             QStringList({"SELECT 1", "SELECT 2"}));
}

void TestStorageLifecycle::emptyDatabaseHasVersionZero()
{
    QFETCH_GLOBAL(QString, engine);
    QString reason;
    QCOMPARE(m_fixture.setUp(engine, false, &reason), StorageFixture::Ready);
    QCOMPARE(m_fixture.storage().schemaVersion().value(), 0);
    QVector<QPair<qint64, qint64>> steps;
    STORAGE_OK(m_fixture.storage().migrate([&](const QString &phase, qint64 done, qint64 total) {
        QCOMPARE(phase, QStringLiteral("migrations"));
        steps.append({done, total});
    }));
    QCOMPARE(m_fixture.storage().schemaVersion().value(), latestSchema);
    QCOMPARE(steps.first(), qMakePair(qint64(0), qint64(latestSchema)));
    QCOMPARE(steps.last(), qMakePair(qint64(latestSchema), qint64(latestSchema)));
}

void TestStorageLifecycle::migrationsAreIdempotent()
{
    Database &s = m_fixture.storage();
    QCOMPARE(s.schemaVersion().value(), latestSchema);
    int reports = 0;
    STORAGE_OK(s.migrate([&](const QString &, qint64, qint64) { ++reports; }));
    QCOMPARE(reports, 0); // nothing pending, nothing to report
    STORAGE_OK(m_fixture.reopen());
    STORAGE_OK(m_fixture.storage().migrate());
    QCOMPARE(m_fixture.storage().schemaVersion().value(), latestSchema);

    // One row per migration, and the reserved status once.
    QCOMPARE(m_fixture.scalarRaw(QStringLiteral("SELECT COUNT(*) FROM schema_migrations")).toInt(), latestSchema);
    QCOMPARE(m_fixture.scalarRaw(QStringLiteral("SELECT COUNT(*) FROM presence_statuses WHERE name = 'No registration'")).toInt(),
             1);
}

void TestStorageLifecycle::racingMigrationsApplyOnce()
{
    QFETCH_GLOBAL(QString, engine);
    QString reason;
    QCOMPARE(m_fixture.setUp(engine, false, &reason), StorageFixture::Ready);
    const QString location = m_fixture.location();
    StorageError results[2];
    const auto migrateOnce = [&](StorageError *result) {
        StorageError opened;
        std::unique_ptr<Database> storage = openDatabase(location, &opened);
        *result = storage ? storage->migrate() : opened;
    };
    std::thread first(migrateOnce, &results[0]);
    std::thread second(migrateOnce, &results[1]);
    first.join();
    second.join();
    STORAGE_OK(results[0]);
    STORAGE_OK(results[1]);
    QCOMPARE(m_fixture.storage().schemaVersion().value(), latestSchema);
    Department department{0, QStringLiteral("Works after the race")};
    STORAGE_OK(m_fixture.storage().organisation().addDepartment(department));
}

void TestStorageLifecycle::foreignDatabaseIsRefused()
{
    QFETCH_GLOBAL(QString, engine);
    QString reason;
    QCOMPARE(m_fixture.setUp(engine, false, &reason), StorageFixture::Ready);
    QVERIFY2(m_fixture.execRaw(QStringLiteral("CREATE TABLE invoices (id INTEGER PRIMARY KEY, total INTEGER)"), &reason),
             qPrintable(reason));
    StorageError error;
    QVERIFY(!openDatabase(m_fixture.location(), &error));
    QCOMPARE(error.code, StorageError::InvalidArgument);
    QVERIFY2(error.message.contains(QLatin1String("holds tables that are not vorna-service's")), qPrintable(error.message));
    QVERIFY2(error.message.contains(m_fixture.isPostgres() ? QStringLiteral("PostgreSQL database")
                                                           : QStringLiteral("SQLite database")),
             qPrintable(error.message));
}

void TestStorageLifecycle::newerSchemaIsRefused()
{
    QString problem;
    QVERIFY2(m_fixture.execRaw(QStringLiteral("INSERT INTO schema_migrations (version, applied_at) VALUES (99, 'later')"),
                               &problem),
             qPrintable(problem));
    const StorageError error = m_fixture.reopen();
    QCOMPARE(error.code, StorageError::InvalidArgument);
    QVERIFY2(error.message.contains(QLatin1String("schema version 99")), qPrintable(error.message));
    QVERIFY2(error.message.contains(QLatin1String("newer vorna-service")), qPrintable(error.message));
}

void TestStorageLifecycle::sqliteFileThatIsNoDatabaseIsRefused()
{
    if (m_fixture.isPostgres())
        QSKIP("An SQLite matter.");
    const QString path = m_fixture.temporaryPath(QStringLiteral("notes.txt"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    file.close();
    StorageError error;
    QVERIFY(!openDatabase(path, &error));
    QCOMPARE(error.code, StorageError::InvalidArgument);
    QVERIFY2(error.message.contains(QLatin1String("notes.txt: the file is not a database")), qPrintable(error.message));
    QFile kept(path);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray(4096, 'x'));
}

void TestStorageLifecycle::sqliteFolderIsCreatedAndWalIsOn()
{
    if (m_fixture.isPostgres())
        QSKIP("An SQLite matter.");
    const QString path = m_fixture.temporaryPath(QStringLiteral("a/b/c/vorna.db"));
    StorageError error;
    std::unique_ptr<Database> storage = openDatabase(path, &error);
    QVERIFY2(storage, qPrintable(error.message));
    STORAGE_OK(storage->migrate());
    QVERIFY(QFile::exists(path));
    QCOMPARE(storage->describe(), QStringLiteral("SQLite database ") + path);
    storage.reset();

    QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("wal-check"));
    raw.setDatabaseName(path);
    QVERIFY(raw.open());
    QSqlQuery mode(raw);
    QVERIFY(mode.exec(QStringLiteral("PRAGMA journal_mode")) && mode.next());
    QCOMPARE(mode.value(0).toString(), QStringLiteral("wal"));
    mode.finish();
    raw.close();
    raw = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("wal-check"));

    // A folder that cannot be made: a file stands where it would go.
    QVERIFY(!openDatabase(path + QStringLiteral("/inside/vorna.db"), &error));
    QCOMPARE(error.code, StorageError::Unavailable);
    QVERIFY2(error.message.startsWith(QLatin1String("Cannot create the folder")), qPrintable(error.message));
}

void TestStorageLifecycle::eachThreadHasItsOwnConnection()
{
    Database &s = m_fixture.storage();
    Department production{0, QStringLiteral("Production")};
    STORAGE_OK(s.organisation().addDepartment(production));
    QCOMPARE(s.openConnections(), 1);

    constexpr int threads = 4;
    constexpr int rounds = 15;
    QVector<StorageError> failures(threads);
    QAtomicInt started = 0;
    QAtomicInt seenTogether = 0;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < rounds && failures[t].ok(); ++i) {
                const QString id = QStringLiteral("T%1-%2").arg(t).arg(i);
                failures[t] = s.organisation().addEmployees({{id, QStringLiteral("Worker"), id, production.id, {}, {}, {}}});
                if (failures[t].ok())
                    failures[t] = presenceNow(s);
                if (i > 0)
                    continue;
                // Meet the other threads once, while every one holds its connection.
                started.fetchAndAddOrdered(1);
                for (int wait = 0; wait < 1000 && started.loadAcquire() < threads; ++wait)
                    QThread::msleep(10);
                if (s.openConnections() == threads + 1)
                    seenTogether.fetchAndAddOrdered(1);
            }
        });
    }
    for (std::thread &worker : workers)
        worker.join();
    for (const StorageError &failure : failures)
        STORAGE_OK(failure);
    QVERIFY(seenTogether.loadAcquire() > 0);
    // Ended threads closed their connections; this thread's is still open.
    QCOMPARE(s.openConnections(), 1);
    int rows = 0;
    STORAGE_OK(s.presence().presence(managerOfAll(), {QDateTime(QDate(2024, 3, 5), QTime(12, 0), Qt::UTC), 1, {}},
                          [&](const PresenceRow &) { ++rows; }));
    QCOMPARE(rows, threads * rounds);

    // A Qt thread too.
    std::unique_ptr<QThread> qtThread(QThread::create([&] { failures[0] = presenceNow(s); }));
    qtThread->start();
    QVERIFY(qtThread->wait(30000));
    STORAGE_OK(failures[0]);
    // The thread's own clean-up runs just after wait() returns.
    QTRY_COMPARE(s.openConnections(), 1);
}

void TestStorageLifecycle::connectionsCloseWhenStorageDiesFirst()
{
    StorageError opened;
    std::unique_ptr<Database> storage = openDatabase(m_fixture.location(), &opened);
    QVERIFY2(storage, qPrintable(opened.message));
    const int before = QSqlDatabase::connectionNames().size();

    // The worker uses the storage, then idles until the storage is gone, then ends.
    QMutex mutex;
    QWaitCondition changed;
    bool used = false;
    bool gone = false;
    StorageError seen;
    std::thread worker([&] {
        seen = presenceNow(*storage);
        QMutexLocker lock(&mutex);
        used = true;
        changed.wakeAll();
        while (!gone)
            changed.wait(&mutex);
    });
    {
        QMutexLocker lock(&mutex);
        while (!used)
            QVERIFY(changed.wait(&mutex, 30000));
        QCOMPARE(QSqlDatabase::connectionNames().size(), before + 1);
        storage.reset();
        gone = true;
        changed.wakeAll();
    }
    worker.join();
    STORAGE_OK(seen);
    QCOMPARE(QSqlDatabase::connectionNames().size(), before - 1);
}

void TestStorageLifecycle::lostServerConnectionIsReopened_data()
{
    QTest::addColumn<bool>("noticedPastTheStorage");
    QTest::newRow("noticed by the next call") << false;
    // The driver may meet the server's end outside a statement of ours, e.g. when it frees a
    // prepared statement as a query goes away. Qt then refused the next call's statements
    // without saying why, and the call failed as an internal error instead of reconnecting.
    QTest::newRow("noticed by the driver before") << true;
}

void TestStorageLifecycle::lostServerConnectionIsReopened()
{
    QFETCH(bool, noticedPastTheStorage);
    if (!m_fixture.isPostgres())
        QSKIP("Only a server can go away under a connection.");
    Database &s = m_fixture.storage();
    STORAGE_OK(presenceNow(s));
    QString problem;
    QVERIFY2(m_fixture.execRaw(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                                              " WHERE datname = current_database() AND pid <> pg_backend_pid()"),
                               &problem),
             qPrintable(problem));
    if (noticedPastTheStorage) {
        const QStringList names = QSqlDatabase::connectionNames().filter(QStringLiteral("vorna-storage-"));
        QCOMPARE(names.size(), 1);
        QSqlDatabase connection = QSqlDatabase::database(names.first(), false);
        QVERIFY(!QSqlQuery(connection).exec(QStringLiteral("SELECT 1")));
        QVERIFY(!connection.isOpen());
    }
    // The call that meets the dead connection opens a new one and answers.
    STORAGE_OK(presenceNow(s));
    STORAGE_OK(presenceNow(s));
}

void TestStorageLifecycle::busyDatabaseSaysSo()
{
    if (m_fixture.isPostgres())
        QSKIP("PostgreSQL writers wait for row locks, not for the whole database.");
    QString problem;
    QVERIFY2(m_fixture.execRaw(QStringLiteral("BEGIN IMMEDIATE"), &problem), qPrintable(problem));
    Department department{0, QStringLiteral("Blocked")};
    const StorageError error = m_fixture.storage().organisation().addDepartment(department);
    // Readers go on while another writer holds the lock.
    const StorageError read = presenceNow(m_fixture.storage());
    QVERIFY2(m_fixture.execRaw(QStringLiteral("ROLLBACK"), &problem), qPrintable(problem));
    QCOMPARE(error.code, StorageError::Unavailable);
    QVERIFY2(error.message.contains(QLatin1String("The database is busy; try again in a moment.")),
             qPrintable(error.message));
    STORAGE_OK(read);
    STORAGE_OK(m_fixture.storage().organisation().addDepartment(department));
}

QTEST_GUILESS_MAIN(TestStorageLifecycle)
#include "tst_storagelifecycle.moc"
