// PostgreSQL connection strings in every form libpq reads: how a location is shown with its
// password masked, strings the Qt driver would alter, and, on the server VORNA_TEST_PG names,
// multi-host strings whose first server is down, through the driver's connection, the
// pictures read over libpq on it and the listener of other instances' changes.

#include "support/storagefixture.h"

#include "storage/sqldialect.h"

#include <QElapsedTimer>
#include <QSqlDriver>
#include <QSqlQuery>

#include <libpq-fe.h>

#include <atomic>

using namespace vorna::service;

Q_DECLARE_METATYPE(StorageFixture::Form)

// In a test function: skips it without a PostgreSQL server, fails it when the server's test
// database could not be made.
#define REQUIRE_POSTGRES()                                                           \
    do {                                                                             \
        if (m_postgres == StorageFixture::Skip)                                      \
            QSKIP(qPrintable(m_postgresReason));                                     \
        QVERIFY2(m_postgres == StorageFixture::Ready, qPrintable(m_postgresReason)); \
    } while (false)

class TestStorageConnection : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase() { m_fixture.dropDatabase(); }

    void passwordsAreMasked_data();
    void passwordsAreMasked();
    void unreadableStringKeepsPasswordOut();
    void valueTheDriverWouldAlterIsRefused();
    void labelNamesEveryServer_data();
    void labelNamesEveryServer();

    void multiHostStringReachesLiveServer_data();
    void multiHostStringReachesLiveServer();
    void changeListenerFollowsMultiHostString();

private:

    StorageFixture m_fixture;
    StorageFixture::Outcome m_postgres = StorageFixture::Skip;
    QString m_postgresReason;
    quint16 m_deadPort = 0;
};

void TestStorageConnection::initTestCase()
{
    m_postgres = m_fixture.setUp(QStringLiteral("postgresql"), true, &m_postgresReason);
    m_deadPort = StorageFixture::closedPort();
    QVERIFY(m_deadPort != 0);
}

void TestStorageConnection::passwordsAreMasked_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("shown");

    QTest::newRow("uri with password") << "postgresql://postgres:S3cretPassw0rd@db.example:5432/vorna"
                                       << "postgresql://postgres:***@db.example:5432/vorna";
    QTest::newRow("short uri, several hosts")
        << "postgres://vorna:S3cret@db1:5432,db2:5433/vorna?target_session_attrs=read-write"
        << "postgres://vorna:***@db1:5432,db2:5433/vorna?target_session_attrs=read-write";
    QTest::newRow("uri password parameter last") << "postgresql://vorna@db/vorna?sslmode=require&password=S3cret"
                                                 << "postgresql://vorna@db/vorna?sslmode=require&password=***";
    QTest::newRow("uri password parameter first") << "postgresql://db/vorna?password=S3c%20ret&sslmode=require"
                                                  << "postgresql://db/vorna?password=***&sslmode=require";
    QTest::newRow("uri parameter name percent-encoded") << "postgresql://db/vorna?%70assword=S3cret"
                                                        << "password='***' dbname='vorna' host='db'";
    QTest::newRow("keyword") << "host=db dbname=vorna password=S3cret" << "host=db dbname=vorna password=***";
    QTest::newRow("keyword first, spaces around =") << "password = S3cret host=db" << "password = *** host=db";
    QTest::newRow("quoted with a space and a quote") << "host=db password='S3 cr\\'et' dbname=vorna"
                                                     << "host=db password=*** dbname=vorna";
    QTest::newRow("unquoted with an escaped space") << "host=db password=S3\\ cret dbname=vorna"
                                                    << "host=db password=*** dbname=vorna";
    QTest::newRow("quote never closed") << "host=db password='S3cret" << "host=db password=***";
    QTest::newRow("uri as a keyword's value") << "dbname=postgresql://vorna:S3cret@db/vorna"
                                             << "dbname=postgresql://vorna:***@db/vorna";
    QTest::newRow("configuration line without =") << "database postgresql://vorna:S3cret@db/vorna"
                                                  << "database postgresql://vorna:***@db/vorna";
    QTest::newRow("uri without password") << "postgresql://vorna@db1:1,db2:2/vorna" << "postgresql://vorna@db1:1,db2:2/vorna";
    QTest::newRow("keywords without password") << "host=db user=vorna" << "host=db user=vorna";
    QTest::newRow("sqlite path") << "/var/lib/vorna-service/vorna.db" << "/var/lib/vorna-service/vorna.db";
}

void TestStorageConnection::passwordsAreMasked()
{
    QFETCH(QString, location);
    QFETCH(QString, shown);
    QCOMPARE(maskedLocation(location), shown);
}

// libpq's own sentence about a bad URI quotes the piece it could not decode.
void TestStorageConnection::unreadableStringKeepsPasswordOut()
{
    StorageError error;
    QVERIFY(!openDatabase(QStringLiteral("postgresql://vorna:S3cr%zzet@db/vorna"), &error));
    QCOMPARE(error.code, StorageError::InvalidArgument);
    QVERIFY2(error.message.contains(QLatin1String("percent-encoded")), qPrintable(error.message));
    QVERIFY2(!error.message.contains(QLatin1String("S3cr")), qPrintable(error.message));
}

// Qt's driver turns every ';' of its connect options into a space.
void TestStorageConnection::valueTheDriverWouldAlterIsRefused()
{
    QString problem;
    QVERIFY(!postgresDialect(QStringLiteral("host=db application_name='front;desk'"), &problem));
    QVERIFY2(problem.contains(QLatin1String("application_name")) && problem.contains(QLatin1String("';'")),
             qPrintable(problem));
    // The driver quotes a password itself, whatever it holds.
    QVERIFY(postgresDialect(QStringLiteral("host=db password='se;cret'"), &problem));
}

void TestStorageConnection::labelNamesEveryServer_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("label");

    QTest::newRow("uri, a port each") << "postgresql://vorna@db1:5432,db2:5433/vorna?target_session_attrs=read-write"
                                      << "PostgreSQL database \"vorna\" on db1:5432,db2:5433";
    QTest::newRow("keywords, one port for all") << "host=db1,db2 port=6432 dbname=vorna"
                                                << "PostgreSQL database \"vorna\" on db1:6432,db2:6432";
    QTest::newRow("a host without port") << "postgresql://vorna@[::1]:5432,db2/vorna"
                                         << "PostgreSQL database \"vorna\" on [::1]:5432,db2";
    QTest::newRow("addresses only") << "hostaddr=127.0.0.1 dbname=vorna" << "PostgreSQL database \"vorna\" on 127.0.0.1";
    QTest::newRow("local server") << "user=vorna" << "PostgreSQL database \"vorna\" on the local server";
}

void TestStorageConnection::labelNamesEveryServer()
{
    QFETCH(QString, location);
    QFETCH(QString, label);
    QString problem;
    const std::optional<SqlDialect> dialect = postgresDialect(location, &problem);
    QVERIFY2(dialect, qPrintable(problem));
    QCOMPARE(dialect->label, label);
}

void TestStorageConnection::multiHostStringReachesLiveServer_data()
{
    QTest::addColumn<StorageFixture::Form>("form");
    QTest::newRow("uri") << StorageFixture::Form::Uri;
    QTest::newRow("keywords") << StorageFixture::Form::Keywords;
}

void TestStorageConnection::multiHostStringReachesLiveServer()
{
    REQUIRE_POSTGRES();
    QFETCH(StorageFixture::Form, form);
    // The test server's own password when it names one. Otherwise it trusts the test's user
    // (as tools/pg-throwaway.sh sets it up) and ignores one made of what quoting must carry.
    const QHash<QString, QString> live = m_fixture.locationValues();
    const QString password = live.value(QStringLiteral("password"), QStringLiteral("pa;ss 'w\\or d"));
    const QString location = m_fixture.behindDeadServer(m_deadPort, form, password);
    StorageError error;
    const std::unique_ptr<Database> storage = openDatabase(location, &error, OpenMode::MustExist);
    QVERIFY2(storage, qPrintable(error.message));
    const QString ports = QStringLiteral("%1,%2").arg(m_deadPort).arg(live.value(QStringLiteral("port")));
    QVERIFY2(storage->describe().endsWith(QStringLiteral(" on 127.0.0.1:%1,%2:%3")
                                              .arg(m_deadPort)
                                              .arg(live.value(QStringLiteral("host")), live.value(QStringLiteral("port")))),
             qPrintable(storage->describe()));

    // What libpq was handed for the connection that answers.
    QHash<QString, QString> used;
    STORAGE_OK(storage->read([&](Transaction &tx) {
        const QVariant handle = tx.db().driver()->handle();
        PQconninfoOption *options = PQconninfo(*static_cast<PGconn *const *>(handle.data()));
        for (PQconninfoOption *option = options; option && option->keyword; ++option)
            used.insert(QString::fromLatin1(option->keyword), QString::fromUtf8(option->val));
        PQconninfoFree(options);
        return StorageError::none();
    }));
    QCOMPARE(used.value(QStringLiteral("target_session_attrs")), QStringLiteral("read-write"));
    QCOMPARE(used.value(QStringLiteral("port")), ports);
    QCOMPARE(used.value(QStringLiteral("password")), password);
    QCOMPARE(used.value(QStringLiteral("application_name")), QStringLiteral("vorna-service"));

    // A write, then presence with the picture, which is read over libpq on the same connection.
    const QString name = QString::fromLatin1(QTest::currentDataTag());
    Department department{0, QStringLiteral("Multi-host %1").arg(name)};
    STORAGE_OK(storage->organisation().addDepartment(department));
    const QByteArray picture("picture bytes \x00\xff over the second server", 39);
    const QString employee = QStringLiteral("MH-%1").arg(name);
    STORAGE_OK(storage->organisation().addEmployees({{employee, QStringLiteral("Host"), QStringLiteral("Multi"),
                                                      department.id, picture, {}, {}}}));
    QByteArray seen;
    STORAGE_OK(storage->presence().presence(managerOfAll(), {QDateTime::currentDateTime(), 1, {}},
                                            [&](const PresenceRow &row) {
                                                if (row.employeeId == employee)
                                                    seen = row.picture;
                                            }));
    QCOMPARE(seen, picture);
}

void TestStorageConnection::changeListenerFollowsMultiHostString()
{
    REQUIRE_POSTGRES();
    StorageError error;
    const QString location = m_fixture.behindDeadServer(m_deadPort, StorageFixture::Form::Uri,
                                                        m_fixture.locationValues().value(QStringLiteral("password")));
    const std::unique_ptr<Database> storage = openDatabase(location, &error);
    QVERIFY2(storage, qPrintable(error.message));
    std::atomic<qint64> heard{0};
    const auto listener = storage->presence().listenForPresenceChanges([&](qint64 department) { heard = department; },
                                                                       [](const QString &) {});
    // The listener connects on a thread of its own: announce until it hears.
    QElapsedTimer waited;
    waited.start();
    while (heard != 4242 && waited.elapsed() < 60000) {
        STORAGE_OK(storage->presence().announcePresenceChange(4242));
        QTest::qWait(200);
    }
    QCOMPARE(heard.load(), qint64(4242));
    // Known to the server by the name every connection of the service carries.
    QCOMPARE(m_fixture.scalarRaw(QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity WHERE datname = current_database()"
                                                " AND application_name = 'vorna-service' AND query LIKE 'LISTEN%'"))
                 .toInt(),
             1);
}

QTEST_GUILESS_MAIN(TestStorageConnection)
#include "tst_storageconnection.moc"
