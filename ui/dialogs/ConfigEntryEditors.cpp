// SPDX-License-Identifier: GPL-3.0-or-later
#include "ConfigEntryEditors.h"

#include "GlobalSettings.h"
#include "TFormEMailWhiteList.h"
#include "TFormEditIP.h"
#include "TFormServerInfo.h"

namespace {
// The window kept from an earlier use, moved over the caller's window, or a
// new one.
template <class W> W *reuse(QPointer<W> &kept, QWidget *parent)
{
    // The pointer becomes null when the window is destroyed with its parent, and a new one is made
    // then. The flags are passed along when the parent changes, because setParent without them
    // would turn the dialog into a plain child widget.
    if (!kept)
        kept = new W(parent);
    else if (kept->parentWidget() != parent)
        kept->setParent(parent, kept->windowFlags());
    return kept.data();
}
} // namespace

ConfigEntryEditors::ConfigEntryEditors(std::function<bool()> readUseCIDR,
                                       std::function<void(bool)> storeUseCIDR)
    : m_readUseCIDR(std::move(readUseCIDR)), m_storeUseCIDR(std::move(storeUseCIDR))
{
}

ConfigEntryEditors::ConfigEntryEditors(GlobalSettings &settings)
    : ConfigEntryEditors([&settings] { return settings.UseCIDR; },
                         [&settings](bool on) { settings.UseCIDR = on; })
{
}

// The windows are children of the callers' windows, which may live longer than this object. The IP
// window's handler holds this object's pointer, so the window must not outlast it.
ConfigEntryEditors::~ConfigEntryEditors()
{
    // Windows whose caller is gone already went with it.
    delete m_ip.data();
    delete m_email.data();
    delete m_zone.data();
    delete m_import.data();
}

void ConfigEntryEditors::setFileChooser(TFormMailListImport::FileChooser chooser)
{
    // Kept for an import window made later, and passed at once to one that already exists.
    m_chooser = std::move(chooser);
    if (m_import)
        m_import->setFileChooser(m_chooser);
}

TFormEditIP *ConfigEntryEditors::ipWindow(QWidget *parent)
{
    // Has to be read before reuse fills the pointer. The signal is connected only for a new
    // window; connecting at each opening would store one tick several times.
    const bool made = !m_ip;
    TFormEditIP *window = reuse(m_ip, parent);
    if (made) {
        QObject::connect(window, &TFormEditIP::useCIDRChanged, window, [this](bool on) {
            if (m_storeUseCIDR)
                m_storeUseCIDR(on);
        });
    }
    return window;
}

// The caller prepares the window first; this sets the CIDR box from the setting at each opening,
// or to off when there is no reader.
std::optional<IPEntryEdit> ConfigEntryEditors::runIP(TFormEditIP *window)
{
    window->setUseCIDR(m_readUseCIDR && m_readUseCIDR());
    if (window->exec() != QDialog::Accepted)
        return std::nullopt;
    return window->ipEntry();
}

std::optional<IPEntryEdit> ConfigEntryEditors::addIPEntry(QWidget *parent)
{
    TFormEditIP *window = ipWindow(parent);
    window->prepareForAdding();
    return runIP(window);
}

std::optional<IPEntryEdit> ConfigEntryEditors::editIPEntry(QWidget *parent, const QByteArray &entry,
                                                           const QByteArray &comment)
{
    TFormEditIP *window = ipWindow(parent);
    window->prepareForEditing(entry, comment);
    return runIP(window);
}

std::optional<EMailInfo> ConfigEntryEditors::editEMailEntry(QWidget *parent, const QString &caption,
                                                            const EMailInfo *existing)
{
    // The window may have been used before, so one of the two prepare calls runs ahead of every
    // exec.
    TFormEMailWhiteList *window = reuse(m_email, parent);
    window->setWindowTitle(caption);
    if (existing)
        window->prepareForEditing(*existing);
    else
        window->prepareForAdding();
    if (window->exec() != QDialog::Accepted)
        return std::nullopt;
    // Read after exec has returned: accepting only hides the window, and its fields are still
    // there.
    return window->entry();
}

std::optional<RBLServerInfo> ConfigEntryEditors::editZone(QWidget *parent,
                                                          const RBLServerInfo *existing,
                                                          const QByteArrayList &dnsServers)
{
    TFormServerInfo *window = reuse(m_zone, parent);
    if (existing)
        window->prepareForEditing(*existing, dnsServers);
    else
        window->prepareForAdding(dnsServers);
    if (window->exec() != QDialog::Accepted)
        return std::nullopt;
    return window->zone();
}

QList<EMailInfo> ConfigEntryEditors::importAddresses(QWidget *parent, bool blackList)
{
    // Taken before reuse, as afterwards a new window could not be told from a kept one.
    const bool made = !m_import;
    TFormMailListImport *window = reuse(m_import, parent);
    if (made)
        window->setFileChooser(m_chooser);
    window->prepare(blackList);
    // Cancelling gives an empty list, which the caller cannot tell from accepting with nothing
    // chosen.
    if (window->exec() != QDialog::Accepted)
        return {};
    return window->importedEntries();
}
