#include "FileExtraction.h"

#include "Connection.h"
#include "DiskSpace.h"
#include "FileHelpers.h"
#include "MyException.h"
#include "OperatorUi.h"
#include "PathMacros.h"
#include "PathText.h"
#include "ServerProbes.h"
#include "StoredPath.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

using namespace Qt::StringLiterals;
using filestore::connectionLost;
using filestore::ensureOpen;
using filestore::localPath;

namespace {

constexpr int extractTimeoutSeconds = 36000;
const QString setAsideSuffix = u"___"_s;
// Less room than this after a failed write: the disk is full.
constexpr quint64 fullDiskMargin = 1024 * 1024;
// The new content of a file being extracted waits under this name beside it. No dot: the store
// takes in only names with one, so a file a killed run left behind never travels in a backup.
const QString extractTempPrefix = u"~dbsetup-extract-"_s;

bool isExtractionLeftover(const QString& fileName)
{
    return fileName.startsWith(extractTempPrefix) && !fileName.contains(u'.');
}

// Files a killed extraction left behind go before the next one starts.
void removeExtractionLeftovers(const QString& folder)
{
    QDirIterator it(folder, {extractTempPrefix + u'*'},
                    QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (isExtractionLeftover(it.fileName()))
            QFile::remove(path);
    }
}

std::filesystem::path fsPath(const QString& path)
{
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

QString folderError(const QString& folder)
{
    return u"Не удалось создать путь \""_s + folder + u"\"."_s;
}

// Removes the temporary file unless it has been moved into place.
class TemporaryFileGuard
{
public:
    explicit TemporaryFileGuard(QString path) : m_path(std::move(path)) {}
    ~TemporaryFileGuard()
    {
        if (!m_path.isEmpty())
            QFile::remove(m_path);
    }
    TemporaryFileGuard(const TemporaryFileGuard&) = delete;
    TemporaryFileGuard& operator=(const TemporaryFileGuard&) = delete;
    void release() { m_path.clear(); }

private:
    QString m_path;
};

void makeWritable(const QString& path)
{
    const QFile::Permissions permissions = QFile::permissions(path);
    QFile::setPermissions(path, permissions | QFile::WriteOwner | QFile::WriteUser);
}

bool renameOver(const QString& from, const QString& to, QString* error)
{
    std::error_code code;
    std::filesystem::rename(fsPath(from), fsPath(to), code);
    if (code && error != nullptr)
        *error = QString::fromLocal8Bit(code.message());
    return !code;
}

// While the store is listed, the session sends no more than one piece of each value: a longer
// one is read by pieces afterwards. The limit goes when the listing ends, however it ends.
class ValueBytesLimit
{
public:
    explicit ValueBytesLimit(db::Connection& connection) : m_connection(connection)
    {
        m_connection.executeNoRecords(storesql::limitValueBytes(storesql::pieceBytes));
    }
    ~ValueBytesLimit()
    {
        try {
            if (m_connection.isOpen())
                m_connection.executeNoRecords(
                    storesql::limitValueBytes(storesql::unlimitedValueBytes));
        } catch (const std::exception&) {
            // A connection that cannot take it is lost; a new one starts unlimited.
        }
    }
    ValueBytesLimit(const ValueBytesLimit&) = delete;
    ValueBytesLimit& operator=(const ValueBytesLimit&) = delete;

private:
    db::Connection& m_connection;
};

// A store whose table lacks a column the listing names (error 207: invalid column name).
bool isMissingColumn(const std::exception& error)
{
    const auto* dbError = dynamic_cast<const db::DbError*>(&error);
    return dbError != nullptr && dbError->nativeError() == 207;
}

class Extractor
{
public:
    Extractor(QString folder, db::Connection& connection, const ExtractOptions& options)
        : m_folder(std::move(folder)), m_connection(connection), m_options(options)
    {}

    // One row of the store's listing (storesql::listFiles), its columns read in order: the
    // driver cannot go back.
    struct Head
    {
        QString storedPath;
        QString version;
        std::optional<qint64> length; // none: NULL
        QString pointer;              // the value's text pointer, hexadecimal
    };
    static Head readHead(db::Connection::RowCursor& row)
    {
        Head head;
        head.storedPath = filestore::trimControls(row.text(0));
        head.version = row.text(1);
        const QString length = row.text(2);
        if (!length.isNull())
            head.length = length.toLongLong();
        head.pointer = row.text(3);
        return head;
    }

    // Writes the file of a listed row. A value longer than the listing carries is written later
    // (writeLongFiles), piece by piece, once the listing has ended. Throws MyException when the
    // target's folder cannot be made; every other failure leaves the row in the list of skipped
    // files.
    void write(db::Connection::RowCursor& row, const Head& head)
    {
        if (head.length && *head.length > storesql::pieceBytes) {
            m_longFiles.append(head);
            return;
        }
        writeFile(head, [&](QIODevice& out) { row.copyTo(dataColumn, out); });
    }

    // The files left for after the listing, each read in pieces into its temporary file.
    void writeLongFiles()
    {
        const QList<Head> files = std::exchange(m_longFiles, {});
        for (const Head& head : files) {
            if (!storesql::isPointerHex(head.pointer)) {
                skip(head, u"сервер не дал указатель на данные файла"_s);
                continue;
            }
            writeFile(head, [&](QIODevice& out) {
                for (qint64 offset = 0; offset < *head.length; offset += storesql::pieceBytes) {
                    const qint64 size = std::min(storesql::pieceBytes, *head.length - offset);
                    m_connection.forEachRow(
                        storesql::readPiece(fileStoreTable, head.pointer, offset, size),
                        extractTimeoutSeconds, [&](db::Connection::RowCursor& row) {
                            row.copyTo(0, out);
                            return true;
                        });
                    if (m_options.pump)
                        m_options.pump();
                }
            });
        }
    }

    // One warning for all rows that were not written.
    // asError: the list ends the extraction as an error (never while another error leaves).
    void reportSkipped(OperatorUi& operatorUi, bool asError = false) const
    {
        if (m_skipped.isEmpty())
            return;
        const QString text =
            u"Не все файлы программы извлечены из базы:\r\n"_s + m_skipped.join(u"\r\n"_s);
        if (asError)
            throw MyException(text);
        operatorUi.showMessage(OperatorUi::Icon::Warning, u"Внимание"_s, text);
    }

private:
    using ContentWriter = std::function<void(QIODevice& out)>;

    void writeFile(const Head& head, const ContentWriter& writeContent)
    {
        const filestore::LocalTarget target = filestore::resolveStoredPath(head.storedPath);
        if (!target.refusal.isEmpty()) {
            skip(head, target.refusal);
        } else {
            const QString separator = pathtext::nativeSeparator();
            QString folder = m_folder;
            for (qsizetype i = 0; i + 1 < target.components.size(); ++i)
                folder += target.components.at(i) + separator;
            // Named with its trailing separator, so a folder whose name holds a dot is made too.
            if (!ForceDirs(folder))
                throw MyException(folderError(folder));
            QString reason;
            if (!replaceFile(writeContent, head.length.value_or(0), folder,
                             target.components.last(), reason))
                skip(head, reason);
        }
        if (m_options.pump)
            m_options.pump();
    }

    // Names the file, and says so when the disk is full: the system's own words for it may be
    // only "unknown error" (a write that stopped short).
    QString writeFailure(const QString& target, const QString& folder, const QString& error) const
    {
        const std::optional<quint64> free =
            m_options.freeBytes ? m_options.freeBytes(folder) : platform::freeBytes(folder);
        const QString why =
            free && *free < fullDiskMargin
                ? u"на диске не осталось свободного места (свободно %1 байт)"_s.arg(*free)
                : error;
        return u"не удалось записать файл \""_s + QDir::toNativeSeparators(target) + u"\": "_s +
               why;
    }

    void skip(const Head& head, const QString& reason)
    {
        m_skipped.append(head.storedPath + u": "_s + reason);
    }

    // The new content goes to a file beside the target first, so a failed write leaves the
    // installed file as it was.
    bool replaceFile(const ContentWriter& writeContent, qint64 length, const QString& folder,
                     const QString& name, QString& reason)
    {
        const QString target = folder + name;
        const QFileInfo existing(target);
        if (existing.isDir()) {
            reason = u"на месте файла находится папка"_s;
            return false;
        }
        // A short name of its own in the same folder: the rename stays on one file system, and
        // a target name near the length limit leaves room.
        QFile out;
        for (int attempt = 0; attempt < 100 && !out.isOpen(); ++attempt) {
            out.setFileName(folder + extractTempPrefix +
                            QString::number(QRandomGenerator::global()->generate(), 36));
            if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly) &&
                !QFileInfo::exists(out.fileName()))
                break; // only a name already taken goes away by trying another
        }
        if (!out.isOpen()) {
            reason = u"не удалось создать файл: "_s + out.errorString();
            return false;
        }
        TemporaryFileGuard guard(out.fileName());
        try {
            std::unique_ptr<QIODevice> wrapper;
            if (m_options.wrapOutput)
                wrapper = m_options.wrapOutput(out);
            writeContent(wrapper ? *wrapper : out);
        } catch (const MyException&) {
            throw; // the operator stopped the run while pieces were read
        } catch (const db::DbError& e) {
            // The server's refusal of this file's value; a lost connection ends the extraction.
            if (e.isCancelled() || connectionLost(m_connection, e))
                throw;
            reason = u"не удалось прочитать файл из базы: "_s + errorMessage(e);
            return false;
        } catch (const std::exception& e) {
            reason = writeFailure(target, folder, errorMessage(e));
            return false;
        }
        if (!out.flush()) {
            reason = writeFailure(target, folder, out.errorString());
            return false;
        }
        // A value cut short on its way (a session limit on long values) must not pass for the
        // file.
        if (out.size() != length) {
            reason = u"из базы получено %1 байт из %2"_s.arg(out.size()).arg(length);
            return false;
        }
        out.close();
        if (out.error() != QFileDevice::NoError) {
            reason = writeFailure(target, folder, out.errorString());
            return false;
        }

        const QString aside = target + setAsideSuffix;
        if (existing.exists()) {
            // The new file keeps what the old one allowed (an executable stays executable),
            // but is never left read-only.
            QFile::setPermissions(out.fileName(),
                                  existing.permissions() | QFile::WriteOwner | QFile::WriteUser);
            makeWritable(target);
        } else if (QFileInfo::exists(aside)) {
            // Nothing to set aside: a file left aside by an earlier run goes.
            makeWritable(aside);
            QFile::remove(aside);
        }
        QString error;
        if (renameOver(out.fileName(), target, &error)) {
            guard.release();
            return true;
        }
        // A program that is running cannot be replaced, but can be moved aside.
        if (QFileInfo::exists(aside)) {
            makeWritable(aside);
            QFile::remove(aside);
        }
        const bool movedAside = !QFileInfo::exists(aside) && QFile::rename(target, aside);
        if (renameOver(out.fileName(), target, &error)) {
            guard.release();
            return true;
        }
        if (movedAside)
            QFile::rename(aside, target);
        reason = u"не удалось заменить файл: "_s + error;
        return false;
    }

    static constexpr int dataColumn = 4;

    QString m_folder;
    db::Connection& m_connection;
    const ExtractOptions& m_options;
    QStringList m_skipped;
    QList<Head> m_longFiles;
};

} // namespace

bool ExtractFilesFromDB(const QString& installDir, db::Connection& connection,
                        const QString& installedVersionText, OperatorUi& operatorUi,
                        const PumpMessages& pump)
{
    ExtractOptions options;
    options.pump = pump;
    return ExtractFilesFromDB(installDir, connection, installedVersionText, operatorUi, options);
}

bool ExtractFilesFromDB(const QString& installDir, db::Connection& connection,
                        const QString& installedVersionText, OperatorUi& operatorUi,
                        const ExtractOptions& options)
{
    const QString expanded = ExpandMacros(installDir);
    const QString folder =
        expanded.isEmpty() ? QString() : pathtext::withTrailingSeparator(expanded);
    if (folder.isEmpty() || !ForceDirs(folder))
        throw MyException(folderError(folder));
    removeExtractionLeftovers(localPath(folder));
    Extractor extractor(localPath(folder), connection, options);

    // Without a version (no executable, or one without version information) every stored file
    // is at least as new.
    QString installed = VersionNumberText(installedVersionText);
    if (installed.isEmpty())
        installed = u"0"_s;

    // Lists the store, writing each file that comes whole in the listing as it arrives, then
    // the longer ones piece by piece.
    const auto extract = [&](const QString& listing,
                             const std::function<bool(const Extractor::Head&)>& accept) {
        ensureOpen(connection);
        {
            const ValueBytesLimit limit(connection);
            connection.forEachRow(listing, extractTimeoutSeconds,
                                  [&](db::Connection::RowCursor& row) {
                                      const Extractor::Head head = Extractor::readHead(row);
                                      if (!accept(head))
                                          return false;
                                      extractor.write(row, head);
                                      return true;
                                  });
        }
        extractor.writeLongFiles();
    };

    bool anyRow = false;
    try {
        extract(storesql::listFilesSince(fileStoreTable, installed), [&](const Extractor::Head&) {
            anyRow = true;
            return true;
        });
    } catch (const std::exception& error) {
        // A store that cannot be read means the backup carried none; a connection lost on the
        // way says nothing about the store, and must not pass for "no files".
        if (!anyRow && !connectionLost(connection, error)) {
            if (isMissingColumn(error))
                throw Error(u"Таблица "_s + fileStoreTable +
                            u" не похожа на хранилище файлов программы."_s);
            return false;
        }
        extractor.reportSkipped(operatorUi);
        throw;
    }

    if (!anyRow) {
        // Only older files, if any: the caller decides on the first row, before anything is
        // written.
        bool first = true;
        try {
            extract(storesql::listFiles(fileStoreTable), [&](const Extractor::Head& head) {
                if (!first)
                    return true;
                first = false;
                return !options.acceptOlder || options.acceptOlder(installed, head.version);
            });
        } catch (const std::exception&) {
            extractor.reportSkipped(operatorUi);
            throw;
        }
    }
    extractor.reportSkipped(operatorUi, options.failOnSkipped);
    return true;
}
