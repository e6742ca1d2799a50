#include "StoreStatements.h"

#include "StatementText.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

QString VersionNumberText(const QString& versionText)
{
    QString digits;
    for (const QChar c : versionText) {
        if (c >= u'0' && c <= u'9')
            digits.append(c);
    }
    return digits;
}

namespace storesql {

namespace {

// The text pointer as a variable: the statements take a variable of binary(16) there.
QString pointerVariable(const QString& pointerHex)
{
    Q_ASSERT(isPointerHex(pointerHex));
    return u"DECLARE @ptr binary(16) SET @ptr = 0x"_s + pointerHex;
}

} // namespace

QString dropTable(const QString& table)
{
    return u"drop  table "_s + table;
}

QString createTable(const QString& table)
{
    return u"create table "_s + table +
           u" (path char(255) not null, version int null, file_data IMAGE NULL)"_s;
}

QString insertFile(const QString& table, const QString& storedPath, const QString& versionNumber,
                   const QString& dataParameter)
{
    return u"INSERT INTO "_s + table + u" (path, version, file_data) VALUES ('"_s +
           sqltext::literalBody(storedPath) + u"','"_s + sqltext::literalBody(versionNumber) +
           u"',:"_s + dataParameter + u')';
}

QString filePointers(const QString& table, const QString& storedPath)
{
    return u"SELECT TEXTPTR(file_data) FROM "_s + table + u" WHERE path = '"_s +
           sqltext::literalBody(storedPath) + u'\'';
}

QString appendPiece(const QString& table, const QString& pointerHex, const QString& dataParameter)
{
    return pointerVariable(pointerHex) + u" UPDATETEXT "_s + table + u".file_data @ptr NULL 0 :"_s +
           dataParameter;
}

QString limitValueBytes(qint64 bytes)
{
    return u"SET TEXTSIZE "_s + QString::number(bytes);
}

QString listFiles(const QString& table)
{
    return u"SELECT path, version, DATALENGTH(file_data), TEXTPTR(file_data), file_data FROM "_s +
           table;
}

QString listFilesSince(const QString& table, const QString& versionNumber)
{
    // A number, not a text: "7.5.10" is newer than "7.5.9".
    return listFiles(table) + u" WHERE version>="_s + versionNumber + u';';
}

QString readPiece(const QString& table, const QString& pointerHex, qint64 offset, qint64 size)
{
    return pointerVariable(pointerHex) + u" READTEXT "_s + table + u".file_data @ptr "_s +
           QString::number(offset) + u' ' + QString::number(size);
}

bool isPointerHex(const QString& text)
{
    static const QRegularExpression hex(u"^[0-9A-Fa-f]{32}$"_s);
    return hex.match(text).hasMatch();
}

} // namespace storesql
