#pragma once
// The port box's list follows the machine. It is listed again each time its drop-down opens,
// and, while watching, as soon as the device directory, the port directory (or, while that is
// missing, the nearest directory above it) or the directory of a listed port's device changes.
// The watches are inotify's, through QFileSystemWatcher: nothing runs while nothing changes.
// A refresh keeps the typed text, and the selection while its port is listed.
#include <QObject>
#include <QString>
#include <QStringList>

class QComboBox;
class QFileSystemWatcher;

class PortBox : public QObject {
    Q_OBJECT
public:
    // The box is the window's; the port box outlives none of its uses.
    explicit PortBox(QComboBox* box, QObject* parent = nullptr);

    // Lists the ports again. With no text in the box, the first entry is selected.
    void Refresh();
    // The entry of that text when listed, else the text typed into the box.
    void Choose(const QString& text);
    // Watching runs while the window is disconnected; turning it on refreshes.
    void SetWatching(bool on);
    bool Watching() const { return m_watching; }
    QStringList WatchedDirectories() const;

protected:
    // Refreshes ahead of the drop-down: a click on the box, F4, Alt+Down or Alt+Up.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Changed();
    // Watches what the listed ports need; true when a directory was added, which may have
    // changed before its watch began.
    bool UpdateWatches(const QStringList& deviceDirs);

    QComboBox* m_box;
    QFileSystemWatcher* m_watcher = nullptr;
    bool m_watching = false;
    bool m_refreshQueued = false;
};
