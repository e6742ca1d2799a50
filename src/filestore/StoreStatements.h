#pragma once

#include <QString>

// The statements of the store's table. Its name is the program's own (fileStoreTable) and goes in
// as written; what the files bring (their paths) goes in through sqltext.

inline const QString fileStoreTable = QStringLiteral("backup_files");

QString VersionNumberText(const QString& versionText); // the digits in order; "" when none

namespace storesql {

QString dropTable(const QString& table);
QString createTable(const QString& table);
// One file's row; the content is bound to the parameter named dataParameter.
QString insertFile(const QString& table, const QString& storedPath, const QString& versionNumber,
                   const QString& dataParameter);
// A file longer than this goes to the server, and comes back, in pieces of this size: the whole
// value never has to be in memory, neither here nor in the driver (which holds a parameter or a
// column whole). About a MiB, in multiples of 8,040 bytes as UPDATETEXT's documentation
// recommends for image data.
constexpr qint64 pieceBytes = 130 * 8040;

// The text pointers (hexadecimal, 32 digits) of the rows whose path equals storedPath.
QString filePointers(const QString& table, const QString& storedPath);
// Appends the bytes bound to dataParameter to the value the text pointer names.
// UPDATETEXT is the statement for image values on every version (.WRITE takes only the (max)
// types): https://learn.microsoft.com/sql/t-sql/queries/updatetext-transact-sql
QString appendPiece(const QString& table, const QString& pointerHex, const QString& dataParameter);

// The session's limit on the bytes of each long value in a result: pieceBytes while the store is
// listed, so that a long file comes in the listing only as its first piece; unlimited again
// after it (as every session of the program has it).
QString limitValueBytes(qint64 bytes);
inline constexpr qint64 unlimitedValueBytes = 2147483647;
// Every stored file, or those of versionNumber and newer: path, version, the content's length
// and text pointer, then the content (up to the session's limit).
QString listFiles(const QString& table);
QString listFilesSince(const QString& table, const QString& versionNumber);
// size bytes of the value the text pointer names, from the zero-based offset on.
// https://learn.microsoft.com/sql/t-sql/queries/readtext-transact-sql
QString readPiece(const QString& table, const QString& pointerHex, qint64 offset, qint64 size);
// Whether text is a text pointer as the server gives one: 16 bytes in hexadecimal.
bool isPointerHex(const QString& text);

} // namespace storesql
