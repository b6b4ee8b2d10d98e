// The built vorna-service given its database in the forms operators write: PostgreSQL
// multi-host strings whose first server is down (when VORNA_TEST_PG names a server), and
// passwords that must not reach stderr.

#include "support/servicerunner.h"
#include "support/storagefixture.h"

#include <QtTest>

using vorna::testing::CommandRun;
using vorna::testing::ServiceRunner;

Q_DECLARE_METATYPE(StorageFixture::Form)

class TestDatabaseLocation : public QObject
{
    Q_OBJECT

private slots:
    void cleanupTestCase() { m_fixture.dropDatabase(); }
    void multiHostStringServesCommands_data();
    void multiHostStringServesCommands();
    void passwordMaskedInCommandErrors();
    void passwordMaskedInConfigurationErrors();

private:
    // An empty PostgreSQL database for this test; false when there is none to be had.
    bool emptyPostgresDatabase();

    QTemporaryDir m_dir;
    StorageFixture m_fixture;
};

bool TestDatabaseLocation::emptyPostgresDatabase()
{
    QString reason;
    switch (m_fixture.setUp(QStringLiteral("postgresql"), false, &reason)) {
    case StorageFixture::Ready:
        m_fixture.tearDown();
        return true;
    case StorageFixture::Skip:
        QTest::qSkip(qPrintable(reason), __FILE__, __LINE__);
        return false;
    case StorageFixture::Fail:
        break;
    }
    QTest::qFail(qPrintable(reason), __FILE__, __LINE__);
    return false;
}

void TestDatabaseLocation::multiHostStringServesCommands_data()
{
    QTest::addColumn<StorageFixture::Form>("form");
    QTest::newRow("uri") << StorageFixture::Form::Uri;
    QTest::newRow("keywords") << StorageFixture::Form::Keywords;
}

// Before, the port list was read as one number: "invalid port number", exit 3.
void TestDatabaseLocation::multiHostStringServesCommands()
{
    QFETCH(StorageFixture::Form, form);
    if (!emptyPostgresDatabase())
        return;
    const quint16 deadPort = StorageFixture::closedPort();
    const QHash<QString, QString> live = m_fixture.locationValues();
    const ServiceRunner service(m_fixture.behindDeadServer(deadPort, form, live.value(QStringLiteral("password"))));

    QString output;
    QCOMPARE(service.command({QStringLiteral("init")}, {}, &output), 0);
    QCOMPARE(service.command({QStringLiteral("info")}, {}, &output), 0);
    const QString database = QStringLiteral("Database: PostgreSQL database \"%1\" on 127.0.0.1:%2,%3:%4\n")
                                 .arg(live.value(QStringLiteral("dbname")))
                                 .arg(deadPort)
                                 .arg(live.value(QStringLiteral("host")), live.value(QStringLiteral("port")));
    QVERIFY2(output.contains(database), qPrintable(output));
}

// Before, "The database postgresql://postgres:S3cret...@... is not initialised" showed it whole.
void TestDatabaseLocation::passwordMaskedInCommandErrors()
{
    if (!emptyPostgresDatabase())
        return;
    // The server's own password where it asks for one; otherwise it trusts the user and
    // ignores this one.
    const QString password =
        m_fixture.locationValues().value(QStringLiteral("password"), QStringLiteral("S3cretPassw0rd"));
    const ServiceRunner service(
        m_fixture.behindDeadServer(StorageFixture::closedPort(), StorageFixture::Form::Uri, password));
    QString output;
    QCOMPARE(service.command({QStringLiteral("info")}, {}, &output), 3);
    QVERIFY2(output.contains(QLatin1String("is not initialised")) && output.contains(QLatin1String(":***@")),
             qPrintable(output));
    QVERIFY2(!output.contains(password), qPrintable(output));
}

// A line that lost its '=' is quoted back to the operator.
void TestDatabaseLocation::passwordMaskedInConfigurationErrors()
{
    QFile config(m_dir.filePath(QStringLiteral("service.conf")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("listen = 127.0.0.1:0\ndatabase postgresql://vorna:S3cretPassw0rd@db.example/vorna\n");
    config.close();
    const CommandRun run = ServiceRunner().run({QStringLiteral("info"), QStringLiteral("--config"), config.fileName()});
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains(QLatin1String("line 2")) && run.err.contains(QLatin1String("vorna:***@db.example")),
             qPrintable(run.err));
    QVERIFY2(!run.err.contains(QLatin1String("S3cretPassw0rd")), qPrintable(run.err));
}

QTEST_GUILESS_MAIN(TestDatabaseLocation)
#include "tst_databaselocation.moc"
