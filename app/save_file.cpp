/*
 * Asks for a path, hands it to the caller's writer and shows a warning if that fails;
 * WriteTextFile is a writer's body for plain text.
 */
#include "app/save_file.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>

void SaveWithDialog(QWidget* parent, const QString& title, const QString& fileName, const QString& filters,
                    const std::function<bool(const QString& path, QString* error)>& write)
{
    const QString path = QFileDialog::getSaveFileName(parent, title, QDir::current().filePath(fileName), filters);
    if (path.isEmpty())
        return;
    QString error;
    // Both places are filled by one call, so a "%2" within the path stays as it is.
    if (!write(path, &error))
        QMessageBox::warning(parent, title, QStringLiteral("%1 could not be saved:\n%2").arg(path, error));
}

bool WriteTextFile(const QString& path, const QByteArray& text, QString* error)
{
    QFile file(path);
    // Writing is buffered, so a full disk may show only at the flush. The chain stops at the first
    // failure, whose reason errorString then gives.
    const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text) &&
                         file.write(text) == text.size() && file.flush();
    if (!written && error)
        *error = file.errorString();
    return written;
}
