#pragma once
// "Save..." of the tool windows: the file dialog, then the writer, and a warning with the reason
// when the writer fails.
#include <QByteArray>
#include <QString>

#include <functional>

class QWidget;

// write(path, &error) writes the file; false with the reason in error.
void SaveWithDialog(QWidget* parent, const QString& title, const QString& fileName, const QString& filters,
                    const std::function<bool(const QString& path, QString* error)>& write);

// Writes the text as the whole file; false with the reason in *error.
bool WriteTextFile(const QString& path, const QByteArray& text, QString* error);
