#pragma once

#include "SqliteFunctions.h"

// image values too long for one SQLite value, kept in pieces in two hidden tables of their own
// database's file (so that BACKUP, RESTORE, detach and attach carry them): the row holds the
// value's number, an INTEGER where an inline value is a BLOB. SQLite keeps at most about 1e9
// bytes in one value and rewrites a whole value to append to it; a value grown piece by piece
// by UPDATETEXT must neither hit the one nor pay the other.
namespace sqlsim::lob {

// The longest text, ntext or image value: 2^31-1 bytes (learn.microsoft.com "ntext, text, and
// image (Transact-SQL)").
constexpr qint64 maxLength = 2147483647;
// SQL Server keeps such values in fragments of up to 8,040 bytes, and UPDATETEXT's page
// recommends pieces in multiples of that; a piece here is such a multiple near a MiB, so that
// appends of recommended pieces fill pieces exactly and never rewrite one.
constexpr qint64 defaultChunkBytes = 130 * 8040;
constexpr qint64 minChunkBytes = 1024;
constexpr qint64 maxChunkBytes = 64 * 1024 * 1024;

// The pieces of one database (a schema alias of a connection).
class Store
{
public:
    Store(sqlite3* db, QString schema);

    bool exists() const; // the hidden tables are there
    void create();       // makes them if need be

    // A new empty value whose pieces hold chunkBytes each.
    qint64 make(qint64 chunkBytes);
    qint64 length(qint64 id) const;
    // size bytes from offset; the range must lie within the value.
    QByteArray read(qint64 id, qint64 offset, qint64 size) const;
    // Replaces deleteLength bytes at offset by data: UPDATETEXT's edit. Only the pieces from
    // the one holding offset on are written; an append writes the last piece and new ones.
    void edit(qint64 id, qint64 offset, qint64 deleteLength, const QByteArray& data);
    void remove(qint64 id);
    // A copy of another store's value (of the same file or another), piece by piece.
    qint64 copy(const Store& from, qint64 id);

    // Rows of table whose column holds a value here free it when deleted or given another value:
    // SQLite triggers, made when the column gets its first such value.
    void watchColumn(const QString& table, const QString& column);
    // Before the column or its table goes: the values it holds are freed, its triggers dropped.
    void forgetColumn(const QString& table, const QString& column);

private:
    class Writer;

    qint64 chunkOf(qint64 id) const;
    void setLength(qint64 id, qint64 length);
    void put(qint64 key, const char* data, qint64 size);
    void readChunk(qint64 key, qint64 offset, char* into, qint64 size) const;
    void run(const QString& sql, const QList<Value>& binds = {}) const;
    std::optional<Value> scalar(const QString& sql, const QList<Value>& binds = {}) const;
    QString table(const char* name) const;

    sqlite3* m_db;
    QString m_schema;
};

// A text pointer: the database, table, column and row of a text, ntext or image value, 16
// bytes as TEXTPTR returns (learn.microsoft.com "TEXTPTR (Transact-SQL)": binary(16), valid for
// the row's life). The table goes in as a hash of its name, checked against the table a
// statement names.
struct TextPointer
{
    qint64 databaseId = 0;
    quint32 tableKey = 0;
    int column = 0; // from 1, in the table's order
    qint64 rowid = 0;
};
QByteArray encodePointer(const TextPointer& pointer);
std::optional<TextPointer> decodePointer(const QByteArray& bytes);
quint32 tableKey(const QString& table);

// tsql_lob, tsql_lob_datalength, tsql_lob_substring and tsql_textptr on a connection.
void registerFunctions(sqlite3* db, FunctionHost* host);

} // namespace sqlsim::lob
