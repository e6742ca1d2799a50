#include "FileStore.h"

#include "CommandTimeout.h"
#include "Connection.h"
#include "FileHelpers.h"
#include "MyException.h"
#include "PathMacros.h"
#include "PathText.h"
#include "ServerProbes.h"
#include "StoredPath.h"
#include "TextDecoding.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace {

constexpr int storeTimeoutSeconds = 3600;
const QString dataParameter = u"binaryData"_s;

// The next piece of the file; empty at its end.
QByteArray readPiece(QFile& data)
{
    QByteArray piece = data.read(storesql::pieceBytes);
    if (data.error() != QFileDevice::NoError)
        throw Error(u"Не удалось прочитать файл \""_s + data.fileName() + u"\": "_s +
                    data.errorString());
    return piece;
}

void sendPiece(db::Connection& connection, const QString& sql, QByteArray piece)
{
    QBuffer buffer(&piece);
    buffer.open(QIODevice::ReadOnly);
    connection.executeWithStream(sql, dataParameter, buffer, storeTimeoutSeconds);
}

QStringList filePointers(db::Connection& connection, const QString& table, const QString& path)
{
    QStringList pointers;
    connection.forEachRow(storesql::filePointers(table, path), storeTimeoutSeconds,
                          [&](db::Connection::RowCursor& row) {
                              pointers.append(row.text(0));
                              return true;
                          });
    return pointers;
}

// A file longer than one piece: its row goes in with the first piece and the rest is appended
// piece by piece to the value its text pointer names, all in one transaction, so that a file
// that did not go in whole is not in the store at all. The pointer is told apart from those of
// rows whose path compares equal (names differing only in case) by asking before and after.
void storeInPieces(db::Connection& connection, const QString& table, const QString& path,
                   const QString& version, QFile& data, const PumpMessages& pump)
{
    const QStringList before = filePointers(connection, table, path);
    connection.beginTrans();
    try {
        sendPiece(connection, storesql::insertFile(table, path, version, dataParameter),
                  readPiece(data));
        QStringList added = filePointers(connection, table, path);
        for (const QString& pointer : before)
            added.removeOne(pointer);
        if (added.size() != 1 || !storesql::isPointerHex(added.first()))
            throw Error(u"Сервер не дал указатель на данные файла \""_s + data.fileName() +
                        u"\"."_s);
        const QString append = storesql::appendPiece(table, added.first(), dataParameter);
        for (QByteArray piece = readPiece(data); !piece.isEmpty(); piece = readPiece(data)) {
            sendPiece(connection, append, std::move(piece));
            if (pump)
                pump();
        }
        connection.commitTrans();
    } catch (...) {
        try {
            if (connection.isOpen() && connection.inTransaction())
                connection.rollbackTrans();
        } catch (const std::exception&) {
            // The error that stopped the storing is the one to tell.
        }
        throw;
    }
}

} // namespace

std::optional<bool> FitsCodePage(const QString& text, int codePage)
{
    if (codePage == 65001)
        return true;
    if (codePage == 1251)
        return platform::decodeWindows1251(platform::encodeWindows1251(text)) == text;
    return platform::fitsCodePage(text, codePage);
}

QString UnstoredNamesWarning(const UnstoredNames& unstored)
{
    QStringList parts;
    if (!unstored.paths.isEmpty())
        parts.append(
            u"Файлы не сохранены в базе: имя нельзя записать в кодировке базы (%1):\r\n"_s.arg(
                unstored.codePage) +
            unstored.paths.join(u"\r\n"_s));
    if (!unstored.tooLarge.isEmpty())
        parts.append(u"Файлы не сохранены в базе: размер больше %1 байт, больше поля базы не "
                     u"вмещают:\r\n"_s.arg(maxStoredFileBytes) +
                     unstored.tooLarge.join(u"\r\n"_s));
    return parts.join(u"\r\n\r\n"_s);
}

QString UnstoredNamesSummary(const UnstoredNames& unstored)
{
    QStringList parts;
    if (!unstored.paths.isEmpty())
        parts.append(u"не сохранено файлов: %1 (имя нельзя записать в кодировке базы)"_s.arg(
            unstored.paths.size()));
    if (!unstored.tooLarge.isEmpty())
        parts.append(u"не сохранено файлов: %1 (больше %2 байт)"_s.arg(unstored.tooLarge.size())
                         .arg(maxStoredFileBytes));
    return parts.join(u"; "_s);
}

UnstoredNames AddFilesToDB(const QString& installDir, const QString& tableName,
                           const QString& versionText, const QStringList& exclusions,
                           qint64 maxSizeAddDB, db::Connection& connection,
                           const PumpMessages& pump)
{
    using filestore::ensureOpen;
    const QString expanded = ExpandMacros(installDir);
    const QString folder =
        expanded.isEmpty() ? QString() : pathtext::withTrailingSeparator(expanded);
    if (folder.isEmpty() || !QFileInfo(filestore::localPath(folder)).isDir())
        throw MyException(u"Не найден каталог \""_s + folder + u"\"."_s);

    const db::CommandTimeout timeout(connection, storeTimeoutSeconds);
    try {
        ensureOpen(connection);
        connection.executeNoRecords(storesql::dropTable(tableName));
    } catch (const std::exception&) {
        // Usually there was no table yet; the create statement tells of anything worse.
    }
    const QString version = VersionNumberText(versionText);
    ensureOpen(connection);
    connection.executeNoRecords(storesql::createTable(tableName));

    QStringList files;
    FindFilesRecursive(folder, u"*.*"_s, files, true, false, FileAttr::AnyFile, 0);
    // Only ordinary files are an installation's content: reading a pipe or a device would wait
    // for ever or never end.
    files.removeIf([](const QString& file) {
        const QFileInfo info(file);
        return info.exists() && !info.isFile();
    });

    // Excluded files are counted too: the room check comes before the exclusion list is read.
    qint64 total = 0;
    for (qsizetype i = files.size() - 1; i >= 0; --i) {
        const qint64 size = GetFileSizeByName(files.at(i));
        if (maxSizeAddDB > 0 && size >= maxSizeAddDB)
            files.removeAt(i);
        else
            total += std::max<qint64>(size, 0);
    }
    const std::optional<qint64> ceiling = GetMaxDBSize(connection);
    if (ceiling && *ceiling - GetDBSpaceUsed(connection) < total)
        throw MyException(u"Размер файлов превышает допустимый размер базы данных."_s);

    UnstoredNames unstored;
    unstored.codePage = DatabaseCodePage(connection);

    for (const QString& file : files) {
        if (IsExcludedFile(file.mid(pathtext::lastSeparator(file) + 1), &exclusions))
            continue;
        QString relative = file.mid(folder.size());
        // Stored with Windows separators, so that a store written here reads back anywhere.
        relative.replace(u'/', u'\\');
        const QString stored = filestore::trimControls(relative);
        // A code page that cannot be checked: stored as it comes, the server decides.
        const std::optional<bool> fits = FitsCodePage(stored, unstored.codePage);
        if (fits && !*fits) {
            unstored.paths.append(stored);
            continue;
        }
        QFile data(filestore::localPath(file));
        if (data.size() > maxStoredFileBytes) {
            unstored.tooLarge.append(stored);
            continue;
        }
        if (!data.open(QIODevice::ReadOnly))
            throw Error(u"Не удалось открыть файл \""_s + file + u"\": "_s + data.errorString());
        ensureOpen(connection);
        if (data.size() <= storesql::pieceBytes) {
            connection.executeWithStream(storesql::insertFile(tableName,
                                                              filestore::storedPathText(stored),
                                                              version, dataParameter),
                                         dataParameter, data, storeTimeoutSeconds);
        } else {
            storeInPieces(connection, tableName, filestore::storedPathText(stored), version, data,
                          pump);
        }
        if (pump)
            pump();
    }
    return unstored;
}
