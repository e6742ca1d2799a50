// UPDATETEXT, WRITETEXT and READTEXT: text, ntext and image values changed and read in place,
// through the text pointers TEXTPTR gives. Error numbers and texts: learn.microsoft.com
// "Database engine events and errors (7000 to 7999)".
#include "LobStore.h"
#include "SessionImpl.h"

using namespace Qt::StringLiterals;

namespace sqlsim {

namespace {

bool isTextType(const std::optional<TypeInfo>& t)
{
    return t &&
           (t->base == BaseType::Text || t->base == BaseType::NText || t->base == BaseType::Image);
}

// An offset or length: int or smallint, or NULL (7104).
std::optional<qint64> position(const Value& v, const std::optional<TypeInfo>& type)
{
    if (isNull(v))
        return std::nullopt;
    if ((type && !type->isInteger()) || !std::holds_alternative<qint64>(v))
        throw SqlError(7104, u"Offset or size of data type is not valid. Data type must be of "
                             "type int or smallint."_s);
    return std::get<qint64>(v);
}

// The length of a value as the statements count it: bytes of image and text (one byte a
// character in the server's code pages), characters of ntext.
qint64 unitsOf(const Value& v)
{
    if (const auto* b = std::get_if<QByteArray>(&v))
        return b->size();
    if (const auto* s = std::get_if<QString>(&v))
        return s->size();
    return 0;
}

} // namespace

SessionImpl::TextTarget SessionImpl::textTarget(const Stmt& s, const QString& function)
{
    Translator tr(*this);
    TextTarget target;
    target.table = tr.resolveTable(s.table, true);
    const QList<TableColumn> columns = tableColumns(target.table.schema, target.table.table);
    int ordinal = 0;
    for (qsizetype i = 0; i < columns.size(); ++i) {
        if (columns[i].name.compare(s.name, Qt::CaseInsensitive) == 0) {
            target.column = columns[i];
            ordinal = int(i + 1);
        }
    }
    if (ordinal == 0)
        throw SqlError(207, u"Invalid column name '%1'."_s.arg(s.name));

    std::optional<TypeInfo> pointerType;
    const Value pointer = evaluate(s.exprs[0], &pointerType);
    // dest_text_ptr "must be binary(16)": varbinary(16), what TEXTPTR returns, passes too.
    if ((pointerType && !pointerType->isBinary()) ||
        (!isNull(pointer) && !std::holds_alternative<QByteArray>(pointer)))
        throw SqlError(7122, u"Invalid text, ntext, or image pointer type. Must be binary(16)."_s);
    if (isNull(pointer))
        throw SqlError(
            7133,
            u"NULL textptr (text, ntext, or image pointer) passed to %1 function."_s.arg(function));
    const QByteArray bytes = std::get<QByteArray>(pointer);
    const auto invalid = [&] {
        return SqlError(7123, u"Invalid text, ntext, or image pointer value %1."_s.arg(
                                  QString::fromLatin1(bytes.toHex())));
    };
    const auto conflict = [] {
        return SqlError(7125, u"The text, ntext, or image pointer value conflicts with the "
                              "column name specified."_s);
    };
    const auto decoded = lob::decodePointer(bytes);
    if (!decoded)
        throw invalid();
    const auto databaseId = m_functions.databaseId(target.table.database);
    const QString schema = Translator::quote(target.table.schema);
    // A value of this table and row whose column is text, ntext or image and not NULL.
    const auto rowValue = [&](const QString& table, const QString& column) -> std::optional<Value> {
        StatementGuard g;
        g.st = prepare(u"SELECT "_s + Translator::quote(column) + u" FROM "_s + schema + u'.' +
                           Translator::quote(table) + u" WHERE rowid = ?1"_s,
                       nullptr);
        bindValue(g.st, 1, decoded->rowid);
        const int rc = sqlite3_step(g.st);
        if (rc == SQLITE_ROW && sqlite3_column_type(g.st, 0) != SQLITE_NULL)
            return columnValue(g.st, 0);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE)
            throw sqliteError(rc, nullptr);
        return std::nullopt;
    };
    if (!databaseId || decoded->databaseId != *databaseId ||
        decoded->tableKey != lob::tableKey(target.table.table) || decoded->column != ordinal ||
        !isTextType(target.column.type)) {
        // Another column's value in this database is a conflict; anything else no pointer.
        if (databaseId && decoded->databaseId == *databaseId) {
            StatementGuard g;
            g.st =
                prepare(u"SELECT name FROM "_s + schema + u".sqlite_master WHERE type = 'table'"_s,
                        nullptr);
            while (sqlite3_step(g.st) == SQLITE_ROW) {
                const QString table = valueToText(columnValue(g.st, 0));
                if (isInternalTable(table) || lob::tableKey(table) != decoded->tableKey)
                    continue;
                const QList<TableColumn> other = tableColumns(target.table.schema, table);
                if (decoded->column >= 1 && decoded->column <= other.size() &&
                    isTextType(other[decoded->column - 1].type) &&
                    rowValue(table, other[decoded->column - 1].name))
                    throw conflict();
            }
        }
        throw isTextType(target.column.type) ? invalid() : conflict();
    }
    const auto stored = rowValue(target.table.table, target.column.name);
    if (!stored)
        throw invalid();
    target.rowid = decoded->rowid;
    target.stored = *stored;
    return target;
}

void SessionImpl::storeText(const TextTarget& target, const Value& value)
{
    const QString column = Translator::quote(target.column.name);
    const QString update =
        u"UPDATE "_s + target.table.sql + u" SET "_s + column + u" = ?1 WHERE rowid = ?2"_s;
    const auto* bytes = std::get_if<QByteArray>(&value);
    const qint64 chunk = m_server.options().lobChunkBytes;
    if (target.column.type->base != BaseType::Image || !bytes || bytes->size() <= chunk) {
        // A value in pieces that the row no longer holds is freed by the column's trigger.
        execSql(update, {value, target.rowid});
        return;
    }
    lob::Store store(m_db, target.table.schema);
    const qint64 id = store.make(chunk);
    store.edit(id, 0, 0, *bytes);
    store.watchColumn(target.table.table, target.column.name);
    execSql(update, {id, target.rowid});
}

// learn.microsoft.com "UPDATETEXT (Transact-SQL)": insert_offset and delete_length in bytes of
// text and image and characters of ntext; a NULL offset appends, a NULL length deletes to the
// end.
void SessionImpl::runUpdateText(const Stmt& s, Frame& frame)
{
    if (s.expr && s.expr->kind == Expr::Column)
        throw SqlError(40000, u"sqlsim does not support UPDATETEXT from a source column."_s);
    const TextTarget target = textTarget(s, u"UpdateText"_s);
    const TypeInfo type = *target.column.type;
    std::optional<TypeInfo> offsetType, deleteType, dataType;
    const auto offsetGiven = position(evaluate(s.exprs[1], &offsetType), offsetType);
    const auto deleteGiven = position(evaluate(s.exprs[2], &deleteType), deleteType);
    Value data;
    if (s.expr)
        data = evaluate(s.expr, &dataType);
    // inserted_data: "a single char, nchar, varchar, nvarchar, binary, varbinary, text, ntext,
    // or image value".
    if (dataType && !dataType->isString() && !dataType->isBinary())
        throw SqlError(206, u"Operand type clash: %1 is incompatible with %2"_s.arg(
                                dataType->baseName(), type.baseName()));
    const Value inserted =
        isNull(data) ? Value(type.base == BaseType::Image ? Value(QByteArray()) : Value(QString()))
                     : convertValue(data, dataType, type, ConversionMode::Cast);

    const bool pieces = std::holds_alternative<qint64>(target.stored);
    lob::Store store(m_db, target.table.schema);
    const qint64 length =
        pieces ? store.length(std::get<qint64>(target.stored)) : unitsOf(target.stored);
    const qint64 offset = offsetGiven.value_or(length);
    if (offset < 0 || offset > length)
        throw SqlError(7116, u"Offset %1 is not in the range of available LOB data."_s.arg(offset));
    const qint64 deleted = deleteGiven.value_or(length - offset);
    if (deleted < 0 || offset + deleted > length)
        throw SqlError(7135, u"Deletion length %1 is not in the range of available text, ntext, "
                             "or image data."_s.arg(deleted));
    const qint64 unitBytes = type.base == BaseType::NText ? 2 : 1;
    if ((length - deleted + unitsOf(inserted)) * unitBytes > lob::maxLength)
        throw SqlError(7119,
                       u"Attempting to grow LOB beyond maximum allowed size of %1 bytes."_s.arg(
                           lob::maxLength));

    atomically([&] {
        limitedWrite(target.table.database + u".dbo."_s + target.table.table, [&] {
            if (pieces) {
                store.edit(std::get<qint64>(target.stored), offset, deleted,
                           std::get<QByteArray>(inserted));
            } else if (const auto* old = std::get_if<QByteArray>(&target.stored)) {
                storeText(target, QByteArray(old->left(offset) + std::get<QByteArray>(inserted) +
                                             old->mid(offset + deleted)));
            } else {
                const QString text = valueToText(target.stored);
                storeText(target, QString(text.left(offset) + std::get<QString>(inserted) +
                                          text.mid(offset + deleted)));
            }
            return qint64(0);
        });
    });
    done(frame, std::nullopt);
}

// learn.microsoft.com "WRITETEXT (Transact-SQL)": the whole value replaced.
void SessionImpl::runWriteText(const Stmt& s, Frame& frame)
{
    const TextTarget target = textTarget(s, u"WriteText"_s);
    const TypeInfo type = *target.column.type;
    std::optional<TypeInfo> dataType;
    const Value data = evaluate(s.expr, &dataType);
    if (dataType && !dataType->isString() && !dataType->isBinary())
        throw SqlError(206, u"Operand type clash: %1 is incompatible with %2"_s.arg(
                                dataType->baseName(), type.baseName()));
    const Value value =
        isNull(data) ? Value() : convertValue(data, dataType, type, ConversionMode::Cast);
    if (unitsOf(value) * (type.base == BaseType::NText ? 2 : 1) > lob::maxLength)
        throw SqlError(7119,
                       u"Attempting to grow LOB beyond maximum allowed size of %1 bytes."_s.arg(
                           lob::maxLength));
    atomically([&] {
        limitedWrite(target.table.database + u".dbo."_s + target.table.table, [&] {
            storeText(target, value);
            return qint64(0);
        });
    });
    done(frame, std::nullopt);
}

// learn.microsoft.com "READTEXT (Transact-SQL)": one row of one column named after the column,
// of its type; a size of 0 reads 4 KB, and a smaller @@TEXTSIZE reads that much. "Statements
// that make a simple assignment", READTEXT among them, set @@ROWCOUNT to 1 (learn.microsoft.com
// "@@ROWCOUNT (Transact-SQL)").
void SessionImpl::runReadText(const Stmt& s, Frame& frame)
{
    const TextTarget target = textTarget(s, u"READTEXT"_s);
    const TypeInfo type = *target.column.type;
    std::optional<TypeInfo> offsetType, sizeType;
    const qint64 offset = position(evaluate(s.exprs[1], &offsetType), offsetType).value_or(0);
    qint64 size = position(evaluate(s.exprs[2], &sizeType), sizeType).value_or(0);
    const qint64 unitBytes = type.base == BaseType::NText ? 2 : 1;
    const bool pieces = std::holds_alternative<qint64>(target.stored);
    lob::Store store(m_db, target.table.schema);
    const qint64 length =
        pieces ? store.length(std::get<qint64>(target.stored)) : unitsOf(target.stored);
    if (size == 0)
        size = std::min<qint64>(4096 / unitBytes, std::max<qint64>(length - offset, 0));
    if (offset < 0 || size < 0 || offset + size > length)
        throw SqlError(7124, u"The offset and length specified in the READTEXT statement is "
                             "greater than the actual data length of %1."_s.arg(length));
    if (m_textSize > 0)
        size = std::min<qint64>(size, m_textSize / unitBytes);
    Value piece;
    if (pieces)
        piece = store.read(std::get<qint64>(target.stored), offset, size);
    else if (const auto* bytes = std::get_if<QByteArray>(&target.stored))
        piece = bytes->mid(offset, size);
    else
        piece = valueToText(target.stored).mid(offset, size);
    Column column;
    column.name = target.column.name;
    column.type = type.columnType();
    m_reply->columns({column});
    m_reply->row({wireValue(piece, type)});
    m_rowcount = 1;
    done(frame, countOf(1));
}

} // namespace sqlsim
