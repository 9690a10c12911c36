/*
 * Keeps a combo box of COM port names in step with the ports found on the system, while preserving
 * what is typed or selected in it. Refresh edits the list by difference; it runs when watching
 * starts, just before a click or key opens the drop-down, and after a watched directory changes.
 * Directory changes go through Changed, which queues a single Refresh on the event loop. While
 * watching, Refresh also adjusts the set of watched directories, since it depends on which devices
 * and directories exist.
 */
#include "app/port_box.h"

#include "platform/posix/port_paths.h"
#include "ui/dialog.h"

#include <QComboBox>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>

#include <sys/stat.h>

namespace {

QString PortName(unsigned number)
{
    return QStringLiteral("COM%1").arg(number);
}

QString PortTip(const ComPortInfo& info)
{
    const QString device = QString::fromStdString(info.device);
    if (info.description.empty())
        return device;
    return device + QStringLiteral(" - ") + QString::fromStdString(info.description);
}

bool IsDirectory(const std::string& path)
{
    // stat follows symbolic links, so a link to a directory counts as one.
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The directory itself, or the nearest one above it that exists: its creation shows there.
QString ExistingDirectoryAtOrAbove(std::string dir)
{
    while (!dir.empty() && !IsDirectory(dir)) {
        const size_t slash = dir.find_last_of('/');
        // If only /dev exists, /dev/a/b is cut to /dev/a and then to /dev. A slash in first place
        // yields the root rather than an empty string; a relative path with no slash left ends
        // empty, which UpdateWatches discards.
        dir = slash == std::string::npos ? std::string() : slash == 0 ? std::string("/") : dir.substr(0, slash);
    }
    return QString::fromStdString(dir);
}

bool OpensDropDown(const QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress)
        return static_cast<const QMouseEvent*>(event)->button() == Qt::LeftButton;
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto* key = static_cast<const QKeyEvent*>(event);
    // Arrow keys on the numeric keypad carry KeypadModifier, which would otherwise make the
    // comparisons fail.
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    return (key->key() == Qt::Key_F4 && mods == Qt::NoModifier)
           || ((key->key() == Qt::Key_Down || key->key() == Qt::Key_Up) && mods == Qt::AltModifier);
}

} // namespace

PortBox::PortBox(QComboBox* box, QObject* parent)
    : QObject(parent)
    , m_box(box)
{
    if (m_box)
        m_box->installEventFilter(this);
}

void PortBox::Refresh()
{
    if (!m_box)
        return;
    const std::vector<ComPortInfo> ports = ListComPorts(ActivePortPaths());
    const QString text = m_box->currentText();
    const int current = m_box->currentIndex();
    // Tells a picked entry from text typed over it. It has to be worked out before the list is
    // edited, as that can change both index and text.
    const bool selected = current >= 0 && m_box->itemText(current) == text;

    QStringList names;
    QStringList deviceDirs;
    for (const ComPortInfo& p : ports) {
        names << PortName(p.number);
        deviceDirs << QFileInfo(QString::fromStdString(p.device)).absolutePath();
    }
    // Runs backwards because removing an entry shifts the ones after it.
    for (int i = m_box->count() - 1; i >= 0; --i)
        if (!names.contains(m_box->itemText(i)))
            m_box->removeItem(i);
    for (const ComPortInfo& p : ports) {
        const QString name = PortName(p.number);
        int at = m_box->findText(name, Qt::MatchExactly);
        if (at < 0)
            at = ui::AddString(m_box, name);
        // Set for entries already present too, since the same port number may now belong to
        // another device.
        m_box->setItemData(at, PortTip(p), Qt::ToolTipRole);
    }

    // Looked up afresh, because the edits above may have moved the entry.
    const int again = m_box->findText(text, Qt::MatchExactly);
    if (text.isEmpty()) {
        if (m_box->count() > 0)
            m_box->setCurrentIndex(0);
    } else if (selected && again >= 0) {
        m_box->setCurrentIndex(again);
    } else if (m_box->currentText() != text || (m_box->currentIndex() >= 0 && again != m_box->currentIndex())) {
        // Removing or inserting around the current entry moves the box to another one.
        m_box->setCurrentIndex(-1);
        // Comes after the index is cleared, since clearing it also empties the edit text. This way
        // the name of an unplugged port stays in the box although its entry is gone.
        m_box->setEditText(text);
    }

    // A port may have appeared between the listing above and the start of a new watch, so a newly
    // added watch queues one more refresh. That pass normally finds nothing to add, which ends the
    // cycle.
    if (m_watching && UpdateWatches(deviceDirs))
        Changed();
}

void PortBox::Choose(const QString& text)
{
    if (!m_box)
        return;
    const int at = m_box->findText(text, Qt::MatchExactly);
    if (at >= 0) {
        m_box->setCurrentIndex(at);
    } else {
        m_box->setCurrentIndex(-1);
        m_box->setEditText(text);
    }
}

void PortBox::SetWatching(bool on)
{
    if (on == m_watching)
        return;
    // Set before Refresh below, which places watches only when this is on.
    m_watching = on;
    if (!on) {
        // Qt warns when removePaths gets an empty list, hence the check. The watcher itself is
        // kept for the next time.
        if (m_watcher && !m_watcher->directories().isEmpty())
            m_watcher->removePaths(m_watcher->directories());
        return;
    }
    if (!m_watcher) {
        m_watcher = new QFileSystemWatcher(this);
        connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &PortBox::Changed);
    }
    Refresh();
}

QStringList PortBox::WatchedDirectories() const
{
    return m_watcher ? m_watcher->directories() : QStringList();
}

bool PortBox::UpdateWatches(const QStringList& deviceDirs)
{
    const PortPaths& paths = ActivePortPaths();
    // For a directory that does not exist yet, its nearest existing parent is watched; once it is
    // created, the resulting refresh moves the watch down to it.
    QStringList wanted{ExistingDirectoryAtOrAbove(paths.devRoot),
                       ExistingDirectoryAtOrAbove(EffectivePortDirectory(paths))};
    for (const QString& dir : deviceDirs)
        wanted << dir;
    wanted.removeAll(QString());
    wanted.removeDuplicates();

    const QStringList watched = m_watcher->directories();
    QStringList gone;
    for (const QString& dir : watched)
        if (!wanted.contains(dir))
            gone << dir;
    if (!gone.isEmpty())
        m_watcher->removePaths(gone);
    QStringList added;
    for (const QString& dir : wanted)
        if (!watched.contains(dir))
            added << dir;
    if (added.isEmpty())
        return false;
    // A directory that could not be watched (gone meanwhile) is tried again at the next refresh.
    return m_watcher->addPaths(added).size() < added.size();
}

void PortBox::Changed()
{
    // One refresh for a burst of changes: a device node, its links and its permissions come
    // one after another.
    if (m_refreshQueued)
        return;
    m_refreshQueued = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before Refresh, so that a Changed call from within it can queue another pass.
        // Watching may have been switched off since this was queued, so it is checked again.
        m_refreshQueued = false;
        if (m_watching)
            Refresh();
    });
}

bool PortBox::eventFilter(QObject* watched, QEvent* event)
{
    // The filter runs before the box handles the event, so the drop-down opens with the current
    // ports. The event is then passed on, not consumed.
    if (watched == m_box && m_box->isEnabled() && OpensDropDown(event))
        Refresh();
    return QObject::eventFilter(watched, event);
}
