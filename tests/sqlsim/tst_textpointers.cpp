// Files stored piece by piece as the program stores them: an INSERT of the first piece, then
// UPDATETEXT appends through the row's text pointer; read back whole, in part and with
// READTEXT. The simulator runs with small pieces of an odd size so that a few hundred
// kilobytes cross many of their boundaries, none lined up with the client's.
#include "LongValues.h"
#include "OdbcClient.h"
#include "SqlsimProcess.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype chunk = 100'000; // the simulator's pieces
constexpr qsizetype sent = 70'000;   // the client's

QString hex(const QByteArray& bytes)
{
    return u"0x"_s + QString::fromLatin1(bytes.toHex());
}

} // namespace

class TextPointersTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    SqlsimProcess m_sim;
    OdbcClient m_db;

    QByteArray pointer(const QString& path)
    {
        const OdbcResult r = m_db.execParams(
            u"SELECT TEXTPTR(file_data) FROM backup_files WHERE path = ?"_s, {path});
        return r.resultSets.value(0).rows.value(0).value(0).toByteArray();
    }

    // The value stored as the program stores a file: the first piece inserted, the rest
    // appended.
    bool store(const QString& path, const QByteArray& value)
    {
        OdbcResult r = m_db.execParams(
            u"INSERT INTO backup_files (path, version, file_data) VALUES (?, 7510, ?)"_s,
            {path, value.left(sent)});
        const QString append =
            u"DECLARE @ptr binary(16) SET @ptr = %1 "
            u"UPDATETEXT backup_files.file_data @ptr NULL 0 ?"_s.arg(hex(pointer(path)));
        for (qsizetype at = sent; r.ok && at < value.size(); at += sent)
            r = m_db.execParams(append, {value.mid(at, sent)});
        if (!r.ok)
            qWarning("%s", qPrintable(r.error));
        return r.ok;
    }

    QVariant scalar(const QString& sql, const QList<QVariant>& params = {})
    {
        const OdbcResult r = m_db.execParams(sql, params);
        if (!r.ok)
            qWarning("%s", qPrintable(r.error));
        return r.resultSets.value(0).rows.value(0).value(0);
    }

    QByteArray whole(const QString& path)
    {
        return scalar(u"SELECT file_data FROM backup_files WHERE path = ?"_s, {path}).toByteArray();
    }

    QByteArray readText(const QString& path, qint64 offset, qint64 size)
    {
        return scalar(u"DECLARE @ptr binary(16) SET @ptr = %1 "
                      u"READTEXT backup_files.file_data @ptr %2 %3"_s.arg(hex(pointer(path)))
                          .arg(offset)
                          .arg(size))
            .toByteArray();
    }

    qint64 fileSize() { return QFileInfo(m_dir.filePath(u"texts.mdf"_s)).size(); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY2(m_sim.start({u"--lob-chunk-bytes"_s, QString::number(chunk)}),
                 m_sim.stderrText().constData());
        QVERIFY2(m_db.connect(m_sim.port(), u"sa"_s, m_sim.password()),
                 qPrintable(m_db.lastError()));
        QVERIFY(m_db.exec(u"CREATE DATABASE texts ON (NAME = texts, FILENAME = '%1') "
                          u"LOG ON (NAME = texts_log, FILENAME = '%2')"_s.arg(
                              m_dir.filePath(u"texts.mdf"_s), m_dir.filePath(u"texts_log.ldf"_s)))
                    .ok);
        QVERIFY(m_db.exec(u"USE texts"_s).ok);
        QVERIFY(m_db.exec(u"CREATE TABLE backup_files (path char(255) NOT NULL, version int NULL, "
                          u"file_data image NULL)"_s)
                    .ok);
        QVERIFY(m_db.exec(u"CREATE TABLE other (id int, picture image)"_s).ok);
        QVERIFY(m_db.exec(u"INSERT INTO other VALUES (1, 0x0102)"_s).ok);
    }

    void cleanupTestCase()
    {
        m_db.disconnect();
        m_sim.stop();
        const QByteArray errors = m_sim.stderrText();
        QVERIFY2(!errors.contains("Sanitizer"), errors.constData());
    }

    // Every reader sees the value the pieces make, byte for byte.
    void appendedPieces()
    {
        const QByteArray value = nonRepeatingBytes(1'234'567, 1);
        QVERIFY(store(u"big.dll"_s, value));
        QCOMPARE(scalar(u"SELECT DATALENGTH(file_data) FROM backup_files WHERE path = 'big.dll'"_s)
                     .toLongLong(),
                 value.size());
        QCOMPARE(whole(u"big.dll"_s), value);
        QCOMPARE(readText(u"big.dll"_s, 99'990, 30'000), value.mid(99'990, 30'000));
        QCOMPARE(readText(u"big.dll"_s, value.size() - 7, 7), value.right(7));
        QCOMPARE(readText(u"big.dll"_s, 5, 0), value.mid(5, 4096));
        QCOMPARE(scalar(u"SELECT SUBSTRING(file_data, 199996, 10) FROM backup_files "
                        u"WHERE path = 'big.dll'"_s)
                     .toByteArray(),
                 value.mid(199'995, 10));
        // SUBSTRING of image is varbinary: no more than 8000 bytes.
        QCOMPARE(scalar(u"SELECT DATALENGTH(SUBSTRING(file_data, 2, 9000)) FROM backup_files "
                        u"WHERE path = 'big.dll'"_s)
                     .toLongLong(),
                 8000);
        QCOMPARE(scalar(u"SELECT count(*) FROM backup_files WHERE file_data IS NOT NULL AND "
                        u"path = 'big.dll'"_s)
                     .toLongLong(),
                 1);
        // TEXTSIZE cuts what goes out; READTEXT takes it as its size when it is smaller.
        QVERIFY(m_db.exec(u"SET TEXTSIZE 1000"_s).ok);
        QCOMPARE(whole(u"big.dll"_s), value.left(1000));
        QCOMPARE(readText(u"big.dll"_s, 150'000, 5000), value.mid(150'000, 1000));
        QVERIFY(m_db.exec(u"SET TEXTSIZE 2147483647"_s).ok);
    }

    void edit_data()
    {
        QTest::addColumn<qsizetype>("initial");
        QTest::addColumn<qint64>("offset");  // -1: NULL
        QTest::addColumn<qint64>("deleted"); // -1: NULL
        QTest::addColumn<qsizetype>("inserted");
        QTest::newRow("insert inside a piece")
            << qsizetype(450'000) << qint64(123'457) << qint64(0) << qsizetype(5000);
        QTest::newRow("delete across pieces")
            << qsizetype(450'000) << qint64(99'990) << qint64(200'020) << qsizetype(0);
        QTest::newRow("replace over a boundary")
            << qsizetype(450'000) << qint64(199'000) << qint64(3000) << qsizetype(7000);
        QTest::newRow("NULL length deletes to the end")
            << qsizetype(450'000) << qint64(300'001) << qint64(-1) << qsizetype(10);
        QTest::newRow("NULL offset appends")
            << qsizetype(450'000) << qint64(-1) << qint64(0) << qsizetype(150'000);
        QTest::newRow("at the very start")
            << qsizetype(450'000) << qint64(0) << qint64(1) << qsizetype(3);
        QTest::newRow("a whole value grows into pieces")
            << qsizetype(60'000) << qint64(30'000) << qint64(0) << qsizetype(60'000);
        QTest::newRow("a whole value stays whole")
            << qsizetype(100) << qint64(10) << qint64(20) << qsizetype(3);
    }

    void edit()
    {
        QFETCH(qsizetype, initial);
        QFETCH(qint64, offset);
        QFETCH(qint64, deleted);
        QFETCH(qsizetype, inserted);
        const QString path = QString::fromLatin1(QTest::currentDataTag());
        QByteArray value = nonRepeatingBytes(initial, 2);
        const QByteArray data = nonRepeatingBytes(inserted, 3);
        QVERIFY(store(path, value));
        // Nothing to insert: no inserted_data at all.
        const OdbcResult r = m_db.execParams(
            u"DECLARE @ptr binary(16) SET @ptr = %1 UPDATETEXT backup_files.file_data @ptr %2 %3 "_s
                    .arg(hex(pointer(path)), offset < 0 ? u"NULL"_s : QString::number(offset),
                         deleted < 0 ? u"NULL"_s : QString::number(deleted)) +
                (data.isEmpty() ? QString() : u"?"_s),
            data.isEmpty() ? QList<QVariant>() : QList<QVariant>{data});
        QVERIFY2(r.ok, qPrintable(r.error));
        const qint64 at = offset < 0 ? value.size() : offset;
        value.replace(at, deleted < 0 ? value.size() - at : deleted, data);
        QCOMPARE(whole(path), value);
        QCOMPARE(scalar(u"SELECT DATALENGTH(file_data) FROM backup_files WHERE path = ?"_s, {path})
                     .toLongLong(),
                 value.size());
    }

    // WRITETEXT replaces the whole value, pieces or not.
    void writeText()
    {
        QVERIFY(store(u"written"_s, nonRepeatingBytes(300'000, 4)));
        for (const qsizetype size : {qsizetype(250'001), qsizetype(12), qsizetype(1)}) {
            const QByteArray value = nonRepeatingBytes(size, 5);
            const OdbcResult r = m_db.execParams(
                u"DECLARE @ptr binary(16) SET @ptr = %1 "
                u"WRITETEXT backup_files.file_data @ptr ?"_s.arg(hex(pointer(u"written"_s))),
                {value});
            QVERIFY2(r.ok, qPrintable(r.error));
            QCOMPARE(whole(u"written"_s), value);
        }
    }

    void errors_data()
    {
        QTest::addColumn<QString>("sql"); // @ptr holds the pointer of 'errors'
        QTest::addColumn<int>("error");
        const QString update = u" UPDATETEXT backup_files.file_data @ptr "_s;
        QTest::newRow("NULL pointer") << u"SET @ptr = NULL"_s + update + u"NULL 0 0x01"_s << 7133;
        QTest::newRow("pointer of a deleted row")
            << u"DELETE FROM backup_files WHERE path = 'errors'"_s + update + u"NULL 0 0x01"_s
            << 7123;
        QTest::newRow("pointer of another column")
            << u"SELECT @ptr = TEXTPTR(picture) FROM other"_s + update + u"NULL 0 0x01"_s << 7125;
        QTest::newRow("no pointer") << u"SET @ptr = 0x01"_s + update + u"NULL 0 0x01"_s << 7123;
        QTest::newRow("pointer of another type")
            << u"DECLARE @i int SET @i = 1 UPDATETEXT backup_files.file_data @i NULL 0 0x01"_s
            << 7122;
        QTest::newRow("offset past the end") << update + u"200001 0 0x01"_s << 7116;
        QTest::newRow("negative offset") << update + u"-1 0 0x01"_s << 7116;
        QTest::newRow("deletion past the end") << update + u"199999 2"_s << 7135;
        QTest::newRow("READTEXT past the end")
            << u"READTEXT backup_files.file_data @ptr 199990 11"_s << 7124;
        QTest::newRow("TEXTPTR of an int column")
            << u"SELECT TEXTPTR(version) FROM backup_files"_s << 8116;
        // Names are bound before the argument's type is looked at.
        QTest::newRow("TEXTPTR of a missing column")
            << u"SELECT TEXTPTR(data) FROM backup_files"_s << 207;
        QTest::newRow("TEXTPTR in a missing table")
            << u"SELECT TEXTPTR(file_data) FROM no_such_files"_s << 208;
    }

    void errors()
    {
        QFETCH(QString, sql);
        QFETCH(int, error);
        const QByteArray value = nonRepeatingBytes(200'000, 6);
        QVERIFY(store(u"errors"_s, value));
        QVERIFY(m_db.setAutocommit(false));
        const OdbcResult r = m_db.exec(u"DECLARE @ptr binary(16) SELECT @ptr = TEXTPTR(file_data) "
                                       u"FROM backup_files WHERE path = 'errors' "_s +
                                       sql);
        QVERIFY(m_db.rollback());
        QVERIFY(m_db.setAutocommit(true));
        QVERIFY(!r.ok);
        QCOMPARE(r.nativeError, error);
        QCOMPARE(whole(u"errors"_s), value);
        QVERIFY(m_db.exec(u"DELETE FROM backup_files WHERE path = 'errors'"_s).ok);
    }

    // Inside the program's transaction a file whose storing fails leaves nothing behind.
    void rollbackUndoesPieces()
    {
        const QByteArray kept = nonRepeatingBytes(250'000, 7);
        QVERIFY(store(u"kept"_s, kept));
        QVERIFY(m_db.setAutocommit(false));
        QVERIFY(store(u"dropped"_s, nonRepeatingBytes(500'000, 8)));
        const OdbcResult r = m_db.execParams(
            u"DECLARE @ptr binary(16) SET @ptr = %1 "
            u"UPDATETEXT backup_files.file_data @ptr NULL 0 ?"_s.arg(hex(pointer(u"kept"_s))),
            {nonRepeatingBytes(90'000, 9)});
        QVERIFY2(r.ok, qPrintable(r.error));
        QVERIFY(m_db.rollback());
        QVERIFY(m_db.setAutocommit(true));
        QCOMPARE(whole(u"kept"_s), kept);
        QCOMPARE(scalar(u"SELECT count(*) FROM backup_files WHERE path = 'dropped'"_s).toLongLong(),
                 0);
    }

    void copyIsItsOwn_data()
    {
        QTest::addColumn<QString>("copy");
        QTest::newRow("INSERT ... SELECT") << u"INSERT INTO backup_files SELECT 'copy', version, "
                                              u"file_data FROM backup_files WHERE path = 'orig'"_s;
        QTest::newRow("SELECT * INTO")
            << u"SELECT * INTO copied FROM backup_files WHERE path = 'orig' "
               u"UPDATE copied SET path = 'copy' "
               u"INSERT INTO backup_files SELECT * FROM copied DROP TABLE copied"_s;
    }

    // A copied row's value changes alone.
    void copyIsItsOwn()
    {
        QFETCH(QString, copy);
        const QByteArray value = nonRepeatingBytes(333'333, 10);
        QVERIFY(store(u"orig"_s, value));
        const OdbcResult r = m_db.exec(copy);
        QVERIFY2(r.ok, qPrintable(r.error));
        QVERIFY(m_db.exec(u"DECLARE @ptr binary(16) SET @ptr = %1 "
                          u"UPDATETEXT backup_files.file_data @ptr 0 10 0xABCD"_s.arg(
                              hex(pointer(u"copy"_s))))
                    .ok);
        QCOMPARE(whole(u"orig"_s), value);
        QCOMPARE(whole(u"copy"_s), QByteArray::fromHex("ABCD") + value.mid(10));
        QVERIFY(m_db.exec(u"DELETE FROM backup_files WHERE path IN ('orig', 'copy')"_s).ok);
    }

    // The program drops and makes the table anew for every backup: the freed pieces' pages are
    // used again, so the file stops growing.
    void droppedTablesFreeTheirPieces()
    {
        QList<qint64> sizes;
        for (int round = 0; round < 4; ++round) {
            QVERIFY(m_db.exec(u"DROP TABLE backup_files"_s).ok);
            QVERIFY(m_db.exec(u"CREATE TABLE backup_files (path char(255) NOT NULL, version int "
                              u"NULL, file_data image NULL)"_s)
                        .ok);
            QVERIFY(store(u"round.dll"_s, nonRepeatingBytes(1'500'000, 11)));
            sizes << fileSize();
        }
        QVERIFY2(sizes[3] <= sizes[1] + 2 * chunk, qPrintable(QString::number(sizes[3])));
    }

    // The pieces travel in the database's file; the restored copy shows no table of them.
    void backupAndRestore()
    {
        const QByteArray value = nonRepeatingBytes(1'100'000, 12);
        QVERIFY(store(u"saved.dll"_s, value));
        const QString disk = m_dir.filePath(u"texts.bak"_s);
        OdbcResult r = m_db.exec(u"BACKUP DATABASE texts TO DISK = '%1' WITH INIT"_s.arg(disk));
        QVERIFY2(r.ok, qPrintable(r.error));
        r = m_db.exec(u"RESTORE DATABASE restored FROM DISK = '%1' WITH MOVE 'texts' TO '%2', "
                      u"MOVE 'texts_log' TO '%3'"_s.arg(disk, m_dir.filePath(u"restored.mdf"_s),
                                                        m_dir.filePath(u"restored_log.ldf"_s)));
        QVERIFY2(r.ok, qPrintable(r.error));
        QVERIFY(m_db.exec(u"USE restored"_s).ok);
        QCOMPARE(whole(u"saved.dll"_s), value);
        QCOMPARE(readText(u"saved.dll"_s, 1'000'000, 100'000), value.mid(1'000'000));
        QCOMPARE(
            flatten(m_db.exec(u"SELECT name FROM sys.tables ORDER BY name"_s).resultSets.value(0)),
            QStringList({u"backup_files"_s, u"other"_s}));
        QCOMPARE(flatten(m_db.exec(u"SELECT count(*) FROM INFORMATION_SCHEMA.TABLES WHERE "
                                   u"TABLE_NAME LIKE 'sqlsim%'"_s)
                             .resultSets.value(0)),
                 QStringList({u"0"_s}));
        QVERIFY(m_db.exec(u"USE texts"_s).ok);
    }
};

QTEST_GUILESS_MAIN(TextPointersTest)
#include "tst_textpointers.moc"
