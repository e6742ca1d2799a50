#pragma once

#include "ExclusionList.h"
#include "StoreStatements.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace db {
class Connection;
}

// The application's files kept in a table of the database being backed up, so that a backup
// carries the program that belongs to its data, and written back into the installation folder
// after a restore (FileExtraction.h). The exclusion list and the table's name are what a caller
// of AddFilesToDB hands it; the server probes it asks are in ServerProbes.h.

using PumpMessages = std::function<void()>; // processes pending window messages; may be empty

// Whether text survives the single-byte code page of a non-Unicode server column (1251, 1252,
// ...; 65001 holds everything); nullopt when the code page is not one this system can check.
std::optional<bool> FitsCodePage(const QString& text, int codePage);

// The longest value the store's image column holds: 2^31 - 1 bytes
// (https://learn.microsoft.com/sql/t-sql/data-types/ntext-text-and-image-transact-sql).
constexpr qint64 maxStoredFileBytes = 2147483647;

// Files left out of a storing, relative, with "\":
// - paths: the path column, non-Unicode text in the database's code page, cannot hold their
//   names; stored, they would come back under another name ("caf?.txt");
// - tooLarge: longer than maxStoredFileBytes; the server would refuse the rest of the file only
//   after taking 2 GiB of it.
struct UnstoredNames
{
    int codePage = 0;
    QStringList paths;
    QStringList tooLarge;
    bool isEmpty() const { return paths.isEmpty() && tooLarge.isEmpty(); }
};
// The operator's warning naming them; empty when there are none.
QString UnstoredNamesWarning(const UnstoredNames& unstored);
// The same in a few words for the run's outcome ("не сохранено файлов: 2 (...)").
QString UnstoredNamesSummary(const UnstoredNames& unstored);

// Recreates the table in the current database and stores every file below installDir whose name
// holds a dot, less those matching the exclusions, those of maxSizeAddDB bytes or more (when it
// is above 0), those whose relative path the database's code page cannot write and those too
// long for the column (both returned), each streamed from disk. Throws MyException when the folder
// is missing or the files do not fit; other errors, a connection lost during a probe among them,
// pass on and leave the files stored so far.
UnstoredNames AddFilesToDB(const QString& installDir, const QString& tableName,
                           const QString& versionText, const QStringList& exclusions,
                           qint64 maxSizeAddDB, db::Connection& connection,
                           const PumpMessages& pump = {});
