#include "LobStore.h"

#include <QtEndian>

using namespace Qt::StringLiterals;

namespace sqlsim::lob {

namespace {

// A piece's rowid: the value's number, then the piece's place. 2^21 places hold the longest
// value in the smallest pieces (2^31 / 1024); places from tempBase up hold a rewritten tail
// until it replaces the old one.
constexpr int placeBits = 22;
constexpr qint64 tempBase = qint64(1) << 21;

qint64 keyOf(qint64 id, qint64 place)
{
    return (id << placeBits) | place;
}

[[noreturn]] void fail(sqlite3* db, int rc)
{
    if (const auto m = decodeError(sqlite3_errmsg(db)))
        throw SqlError(*m);
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
        throw SqlError(1222, u"Lock request time out period exceeded."_s);
    if (rc == SQLITE_FULL)
        throw SqlError(1105, u"Could not allocate space in the database: the disk is full."_s);
    throw SqlError(40001, u"sqlsim could not run the statement: %1"_s.arg(
                              QString::fromUtf8(sqlite3_errmsg(db))));
}

QString quoted(const QString& name)
{
    QString s = name;
    s.replace(u'"', u"\"\""_s);
    return u'"' + s + u'"';
}

} // namespace

// Collects bytes into whole pieces and writes each as it fills.
class Store::Writer
{
public:
    Writer(Store& store, qint64 id, qint64 chunk, qint64 place)
        : m_store(store), m_id(id), m_chunk(chunk), m_place(place)
    {}
    void feed(const char* data, qint64 size)
    {
        while (size > 0) {
            if (m_buffer.isEmpty() && size >= m_chunk) {
                m_store.put(keyOf(m_id, m_place++), data, m_chunk);
                data += m_chunk;
                size -= m_chunk;
                continue;
            }
            const qint64 take = std::min(size, m_chunk - m_buffer.size());
            m_buffer.append(data, take);
            data += take;
            size -= take;
            if (m_buffer.size() == m_chunk)
                flush();
        }
    }
    void flush()
    {
        if (m_buffer.isEmpty())
            return;
        m_store.put(keyOf(m_id, m_place++), m_buffer.constData(), m_buffer.size());
        m_buffer.clear();
    }
    qint64 place() const { return m_place; }

private:
    Store& m_store;
    qint64 m_id;
    qint64 m_chunk;
    qint64 m_place;
    QByteArray m_buffer;
};

Store::Store(sqlite3* db, QString schema) : m_db(db), m_schema(std::move(schema)) {}

QString Store::table(const char* name) const
{
    return quoted(m_schema) + u'.' + QString::fromLatin1(name);
}

void Store::run(const QString& sql, const QList<Value>& binds) const
{
    sqlite3_stmt* st = nullptr;
    const QByteArray utf8 = sql.toUtf8();
    int rc = sqlite3_prepare_v2(m_db, utf8.constData(), int(utf8.size()), &st, nullptr);
    if (rc == SQLITE_OK) {
        for (qsizetype i = 0; i < binds.size(); ++i)
            bindValue(st, int(i + 1), binds[i]);
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        }
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE && rc != SQLITE_OK)
        fail(m_db, rc);
}

std::optional<Value> Store::scalar(const QString& sql, const QList<Value>& binds) const
{
    sqlite3_stmt* st = nullptr;
    const QByteArray utf8 = sql.toUtf8();
    int rc = sqlite3_prepare_v2(m_db, utf8.constData(), int(utf8.size()), &st, nullptr);
    std::optional<Value> out;
    if (rc == SQLITE_OK) {
        for (qsizetype i = 0; i < binds.size(); ++i)
            bindValue(st, int(i + 1), binds[i]);
        rc = sqlite3_step(st);
        if (rc == SQLITE_ROW)
            out = columnValue(st, 0);
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        fail(m_db, rc);
    return out;
}

bool Store::exists() const
{
    return scalar(u"SELECT 1 FROM "_s + quoted(m_schema) +
                  u".sqlite_master WHERE name = 'sqlsim_lobs'"_s)
        .has_value();
}

void Store::create()
{
    // Named sqlsim_*: no catalogue view, sp_tables or sysobjects lists them.
    run(u"CREATE TABLE IF NOT EXISTS "_s + table("sqlsim_lobs") +
        u" (id INTEGER PRIMARY KEY, length INTEGER NOT NULL, chunk INTEGER NOT NULL)"_s);
    // The piece's key names the rowid, which VACUUM would otherwise be free to renumber.
    run(u"CREATE TABLE IF NOT EXISTS "_s + table("sqlsim_lob_chunks") +
        u" (piece INTEGER PRIMARY KEY, data BLOB NOT NULL)"_s);
}

qint64 Store::make(qint64 chunkBytes)
{
    create();
    run(u"INSERT INTO "_s + table("sqlsim_lobs") + u" (length, chunk) VALUES (0, ?1)"_s,
        {chunkBytes});
    return sqlite3_last_insert_rowid(m_db);
}

qint64 Store::length(qint64 id) const
{
    const auto v =
        scalar(u"SELECT length FROM "_s + table("sqlsim_lobs") + u" WHERE id = ?1"_s, {id});
    return v && std::holds_alternative<qint64>(*v) ? std::get<qint64>(*v) : 0;
}

qint64 Store::chunkOf(qint64 id) const
{
    const auto v =
        scalar(u"SELECT chunk FROM "_s + table("sqlsim_lobs") + u" WHERE id = ?1"_s, {id});
    return v && std::holds_alternative<qint64>(*v) ? std::get<qint64>(*v) : defaultChunkBytes;
}

void Store::setLength(qint64 id, qint64 length)
{
    run(u"UPDATE "_s + table("sqlsim_lobs") + u" SET length = ?2 WHERE id = ?1"_s, {id, length});
}

void Store::put(qint64 key, const char* data, qint64 size)
{
    const QString sql = u"INSERT OR REPLACE INTO "_s + table("sqlsim_lob_chunks") +
                        u" (rowid, data) VALUES (?1, ?2)"_s;
    sqlite3_stmt* st = nullptr;
    const QByteArray utf8 = sql.toUtf8();
    int rc = sqlite3_prepare_v2(m_db, utf8.constData(), int(utf8.size()), &st, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_bind_int64(st, 1, key);
        // Static: the piece is written before this returns, and never copied on the way.
        sqlite3_bind_blob64(st, 2, data, sqlite3_uint64(size), SQLITE_STATIC);
        rc = sqlite3_step(st);
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE)
        fail(m_db, rc);
}

void Store::readChunk(qint64 key, qint64 offset, char* into, qint64 size) const
{
    // Incremental blob I/O reads only the pages the range lies on.
    sqlite3_blob* blob = nullptr;
    const QByteArray schema = m_schema.toUtf8();
    int rc =
        sqlite3_blob_open(m_db, schema.constData(), "sqlsim_lob_chunks", "data", key, 0, &blob);
    if (rc == SQLITE_OK)
        rc = sqlite3_blob_read(blob, into, int(size), int(offset));
    sqlite3_blob_close(blob);
    if (rc != SQLITE_OK)
        fail(m_db, rc);
}

QByteArray Store::read(qint64 id, qint64 offset, qint64 size) const
{
    const qint64 chunk = chunkOf(id);
    QByteArray out(size, Qt::Uninitialized);
    qint64 done = 0;
    while (done < size) {
        const qint64 at = offset + done;
        const qint64 within = at % chunk;
        const qint64 take = std::min(size - done, chunk - within);
        readChunk(keyOf(id, at / chunk), within, out.data() + done, take);
        done += take;
    }
    return out;
}

void Store::edit(qint64 id, qint64 offset, qint64 deleteLength, const QByteArray& data)
{
    const qint64 total = length(id);
    const qint64 chunk = chunkOf(id);
    const qint64 first = offset / chunk;
    const QByteArray head = read(id, first * chunk, offset - first * chunk);
    const qint64 tailFrom = offset + deleteLength;
    const qint64 oldPieces = (total + chunk - 1) / chunk;
    if (tailFrom >= total) {
        // Nothing after the edit: the pieces from the first touched on are written anew in place.
        Writer w(*this, id, chunk, first);
        w.feed(head.constData(), head.size());
        w.feed(data.constData(), data.size());
        w.flush();
        if (w.place() < oldPieces)
            run(u"DELETE FROM "_s + table("sqlsim_lob_chunks") +
                    u" WHERE rowid BETWEEN ?1 AND ?2"_s,
                {keyOf(id, w.place()), keyOf(id, oldPieces - 1)});
    } else {
        // The old tail moves: the new pieces go to places of their own while the old ones are
        // still read, then take the old ones' places.
        Writer w(*this, id, chunk, tempBase);
        w.feed(head.constData(), head.size());
        w.feed(data.constData(), data.size());
        for (qint64 at = tailFrom; at < total;) {
            const qint64 take = std::min(chunk - at % chunk, total - at);
            const QByteArray piece = read(id, at, take);
            w.feed(piece.constData(), piece.size());
            at += take;
        }
        w.flush();
        run(u"DELETE FROM "_s + table("sqlsim_lob_chunks") + u" WHERE rowid BETWEEN ?1 AND ?2"_s,
            {keyOf(id, first), keyOf(id, tempBase - 1)});
        run(u"UPDATE "_s + table("sqlsim_lob_chunks") +
                u" SET rowid = rowid - ?1 WHERE rowid BETWEEN ?2 AND ?3"_s,
            {tempBase - first, keyOf(id, tempBase), keyOf(id, w.place() - 1)});
    }
    setLength(id, total - deleteLength + data.size());
}

void Store::remove(qint64 id)
{
    run(u"DELETE FROM "_s + table("sqlsim_lob_chunks") + u" WHERE rowid BETWEEN ?1 AND ?2"_s,
        {keyOf(id, 0), keyOf(id + 1, 0) - 1});
    run(u"DELETE FROM "_s + table("sqlsim_lobs") + u" WHERE id = ?1"_s, {id});
}

qint64 Store::copy(const Store& from, qint64 id)
{
    const qint64 total = from.length(id);
    const qint64 chunk = from.chunkOf(id);
    const qint64 to = make(chunk);
    Writer w(*this, to, chunk, 0);
    for (qint64 at = 0; at < total; at += chunk) {
        const QByteArray piece = from.read(id, at, std::min(chunk, total - at));
        w.feed(piece.constData(), piece.size());
    }
    w.flush();
    setLength(to, total);
    return to;
}

void Store::watchColumn(const QString& tableName, const QString& column)
{
    const QString free =
        u"DELETE FROM sqlsim_lob_chunks WHERE rowid BETWEEN OLD.%1 * %2 AND "
        "(OLD.%1 + 1) * %2 - 1; DELETE FROM sqlsim_lobs WHERE id = OLD.%1;"_s.arg(quoted(column))
            .arg(qint64(1) << placeBits);
    const QString prefix = u"sqlsim_lob_"_s + tableName + u'_' + column;
    run(u"CREATE TRIGGER IF NOT EXISTS "_s + quoted(m_schema) + u'.' + quoted(prefix + u"_d"_s) +
        u" AFTER DELETE ON "_s + quoted(tableName) +
        u" WHEN typeof(OLD.%1) = 'integer' BEGIN "_s.arg(quoted(column)) + free + u" END"_s);
    run(u"CREATE TRIGGER IF NOT EXISTS "_s + quoted(m_schema) + u'.' + quoted(prefix + u"_u"_s) +
        u" AFTER UPDATE OF %1 ON "_s.arg(quoted(column)) + quoted(tableName) +
        u" WHEN typeof(OLD.%1) = 'integer' AND OLD.%1 IS NOT NEW.%1 BEGIN "_s.arg(quoted(column)) +
        free + u" END"_s);
}

void Store::forgetColumn(const QString& tableName, const QString& column)
{
    if (!exists())
        return;
    QList<qint64> ids;
    {
        sqlite3_stmt* st = nullptr;
        const QByteArray sql = u"SELECT %1 FROM %2.%3 WHERE typeof(%1) = 'integer'"_s
                                   .arg(quoted(column), quoted(m_schema), quoted(tableName))
                                   .toUtf8();
        int rc = sqlite3_prepare_v2(m_db, sql.constData(), int(sql.size()), &st, nullptr);
        if (rc == SQLITE_OK) {
            while ((rc = sqlite3_step(st)) == SQLITE_ROW)
                ids << sqlite3_column_int64(st, 0);
        }
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE)
            fail(m_db, rc);
    }
    for (const qint64 id : ids)
        remove(id);
    const QString prefix = u"sqlsim_lob_"_s + tableName + u'_' + column;
    run(u"DROP TRIGGER IF EXISTS "_s + quoted(m_schema) + u'.' + quoted(prefix + u"_d"_s));
    run(u"DROP TRIGGER IF EXISTS "_s + quoted(m_schema) + u'.' + quoted(prefix + u"_u"_s));
}

// ---- text pointers

QByteArray encodePointer(const TextPointer& p)
{
    QByteArray out(16, '\0');
    auto* d = reinterpret_cast<uchar*>(out.data());
    qToLittleEndian<quint16>(quint16(p.databaseId), d);
    qToLittleEndian<quint32>(p.tableKey, d + 2);
    qToLittleEndian<quint16>(quint16(p.column), d + 6);
    qToLittleEndian<qint64>(p.rowid, d + 8);
    return out;
}

std::optional<TextPointer> decodePointer(const QByteArray& bytes)
{
    if (bytes.size() != 16)
        return std::nullopt;
    const auto* d = reinterpret_cast<const uchar*>(bytes.constData());
    TextPointer p;
    p.databaseId = qFromLittleEndian<quint16>(d);
    p.tableKey = qFromLittleEndian<quint32>(d + 2);
    p.column = qFromLittleEndian<quint16>(d + 6);
    p.rowid = qFromLittleEndian<qint64>(d + 8);
    return p;
}

quint32 tableKey(const QString& table)
{
    // FNV-1a of the name as SQL Server compares it (case ignored).
    quint32 h = 2166136261u;
    for (const char c : table.toLower().toUtf8()) {
        h ^= quint8(c);
        h *= 16777619u;
    }
    return h;
}

// ---- SQL functions

namespace {

QString textOf(sqlite3_value* v)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_value_text(v)),
                             sqlite3_value_bytes(v));
}

void resultFailure(sqlite3_context* ctx, const SqlError& e)
{
    const QByteArray text = encodeError(e.message);
    sqlite3_result_error(ctx, text.constData(), int(text.size()));
}

// tsql_lob(schema, value): the whole value, read from its pieces when it has them.
void fnLob(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    if (sqlite3_value_type(argv[1]) != SQLITE_INTEGER) {
        sqlite3_result_value(ctx, argv[1]);
        return;
    }
    try {
        const Store store(sqlite3_context_db_handle(ctx), textOf(argv[0]));
        const qint64 id = sqlite3_value_int64(argv[1]);
        const qint64 length = store.length(id);
        if (length > sqlite3_limit(sqlite3_context_db_handle(ctx), SQLITE_LIMIT_LENGTH, -1)) {
            sqlite3_result_error_toobig(ctx);
            return;
        }
        const QByteArray bytes = store.read(id, 0, length);
        sqlite3_result_blob64(ctx, bytes.constData(), sqlite3_uint64(bytes.size()),
                              SQLITE_TRANSIENT);
    } catch (const SqlError& e) {
        resultFailure(ctx, e);
    }
}

// tsql_lob_datalength(schema, value, unicode): DATALENGTH without reading the pieces.
void fnLobDataLength(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    switch (sqlite3_value_type(argv[1])) {
    case SQLITE_NULL:
        sqlite3_result_null(ctx);
        return;
    case SQLITE_INTEGER:
        try {
            const Store store(sqlite3_context_db_handle(ctx), textOf(argv[0]));
            sqlite3_result_int64(ctx, store.length(sqlite3_value_int64(argv[1])));
        } catch (const SqlError& e) {
            resultFailure(ctx, e);
        }
        return;
    case SQLITE_BLOB:
        sqlite3_result_int64(ctx, sqlite3_value_bytes(argv[1]));
        return;
    default: {
        const qint64 chars = textOf(argv[1]).size();
        sqlite3_result_int64(ctx, sqlite3_value_int(argv[2]) != 0 ? chars * 2 : chars);
    }
    }
}

// tsql_lob_substring(schema, value, start, length): SUBSTRING of an image column, reading only
// the pieces the range lies in.
void fnLobSubstring(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    if (sqlite3_value_type(argv[1]) == SQLITE_NULL || sqlite3_value_type(argv[2]) == SQLITE_NULL ||
        sqlite3_value_type(argv[3]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const qint64 start = sqlite3_value_int64(argv[2]);
    const qint64 count = sqlite3_value_int64(argv[3]);
    if (count < 0) {
        Message m;
        m.number = 537;
        m.text = u"Invalid length parameter passed to the LEFT or SUBSTRING function."_s;
        resultFailure(ctx, SqlError(m));
        return;
    }
    try {
        const bool stored = sqlite3_value_type(argv[1]) == SQLITE_INTEGER;
        const Store store(sqlite3_context_db_handle(ctx), textOf(argv[0]));
        const qint64 length =
            stored ? store.length(sqlite3_value_int64(argv[1])) : sqlite3_value_bytes(argv[1]);
        // 1-based, from start to start + count, within the value.
        const qint64 from = std::max<qint64>(start, 1);
        const qint64 to = std::min(start + count, length + 1);
        if (to <= from) {
            sqlite3_result_zeroblob(ctx, 0);
            return;
        }
        const QByteArray bytes =
            stored ? store.read(sqlite3_value_int64(argv[1]), from - 1, to - from)
                   : QByteArray(static_cast<const char*>(sqlite3_value_blob(argv[1])) + from - 1,
                                to - from);
        sqlite3_result_blob64(ctx, bytes.constData(), sqlite3_uint64(bytes.size()),
                              SQLITE_TRANSIENT);
    } catch (const SqlError& e) {
        resultFailure(ctx, e);
    }
}

// tsql_textptr(database, table, column, rowid): TEXTPTR of a value of a table's row.
void fnTextPtr(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    auto* host = static_cast<FunctionHost*>(sqlite3_user_data(ctx));
    const auto database = host->databaseId(textOf(argv[0]));
    if (!database) {
        sqlite3_result_null(ctx);
        return;
    }
    TextPointer p;
    p.databaseId = *database;
    p.tableKey = tableKey(textOf(argv[1]));
    p.column = sqlite3_value_int(argv[2]);
    p.rowid = sqlite3_value_int64(argv[3]);
    const QByteArray bytes = encodePointer(p);
    sqlite3_result_blob(ctx, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
}

} // namespace

void registerFunctions(sqlite3* db, FunctionHost* host)
{
    sqlite3_create_function_v2(db, "tsql_lob", 2, SQLITE_UTF8, nullptr, fnLob, nullptr, nullptr,
                               nullptr);
    sqlite3_create_function_v2(db, "tsql_lob_datalength", 3, SQLITE_UTF8, nullptr, fnLobDataLength,
                               nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db, "tsql_lob_substring", 4, SQLITE_UTF8, nullptr, fnLobSubstring,
                               nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db, "tsql_textptr", 4, SQLITE_UTF8, host, fnTextPtr, nullptr,
                               nullptr, nullptr);
}

} // namespace sqlsim::lob
