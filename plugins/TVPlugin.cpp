// SPDX-License-Identifier: GPL-3.0-or-later
#include "TVPlugin.h"

#include "Charset.h"
#include "ExternalServersClass.h"
#include "KeptTexts.h"
#include "Logs.h"
#include "PluginGuard.h"
#include "Translation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace {
QByteArray num(qint64 n)
{
    return QByteArray::number(n);
}

// Module files: shared objects.
bool isModuleName(const QString &name)
{
    return name.endsWith(QLatin1String(".so"), Qt::CaseInsensitive);
}
} // namespace

// Both default sinks keep a reference to logs, so logs must outlive the manager or the sinks must
// be replaced first.
TVPlugin::TVPlugin(Logs &logs, const QString &programDir)
    : m_diagSink([&logs](const QByteArray &t) { logs.write(LogKind::PluginManager, t); }),
      m_programDir(programDir)
{
    m_messageSink = [this, &logs](int account, const QByteArray &text) {
        const QByteArray plugin = TrDataModule("Plugin:");
        QByteArray prefix = plugin;
        // Account -1 gives the bare prefix. An index past the known names falls back to its
        // number, so account 2 with two names starts with "2: ".
        if (account >= 0) {
            // The name is copied under the lock, which is released before the log is written, so
            // setAccountNames never waits for logging.
            QMutexLocker lock(&m_namesMutex);
            const QByteArray name =
                account < m_accountNames.size() ? m_accountNames.at(account) : num(account);
            prefix = name + ": " + plugin;
        }
        logs.write(LogKind::RBL, prefix, text);
    };
    // The handlers are in place before LoadPlugin can run any module code.
    PluginGuard::install();
}

TVPlugin::~TVPlugin()
{
    QMutexLocker lock(&m_callMutex);
    for (Module &m : m_modules) {
        // A record also exists for a library that failed to load; only mapped ones are unloaded.
        if (m.record && m.record->loaded)
            m.record->module.unload();
    }
}

QByteArray TVPlugin::versionText(int32_t v)
{
    // The second-lowest byte is the major number and the lowest the minor: 522 is 0x020A and gives
    // "2.10". Higher bits are ignored.
    return QString::asprintf("%d.%02d", (v >> 8) & 0xff, v & 0xff).toLatin1();
}

void TVPlugin::setAccountNames(const QList<QByteArray> &names)
{
    QMutexLocker lock(&m_namesMutex);
    m_accountNames = names;
}

void TVPlugin::log(const QByteArray &text) const
{
    if (m_diagnostics && m_diagSink)
        m_diagSink(text);
}

void TVPlugin::deliverMessage(int account, const char *text) const
{
    // Null means the plug-in left its message slot untouched. Other text is copied before it goes
    // to the sink.
    if (text && m_messageSink)
        m_messageSink(account, QByteArray(text));
}

QString TVPlugin::modulePath(int index) const
{
    return index >= 0 && index < count() ? m_modules[size_t(index)].path : QString();
}

bool TVPlugin::isInitialised(int index) const
{
    // The record is null until LoadPlugin has tried the module, so it is tested before its flag is
    // read.
    return index >= 0 && index < count() && m_modules[size_t(index)].record &&
           m_modules[size_t(index)].record->initialised;
}

QString TVPlugin::pluginsIni() const
{
    return programDir() + QStringLiteral("/Plugins/Plugins.ini");
}

bool TVPlugin::ScanDirectory(const QString &directory)
{
    QString dir = directory;
    log("ScanDirectory: " + QFile::encodeName(dir));
    const QString macro = QStringLiteral("%ProgramDir%");
    if (dir.contains(macro)) {
        log("found macro");
        QString program = programDir();
        // Trailing slashes go so that "/home/u/" with "%ProgramDir%/Plugins" gives
        // "/home/u/Plugins" and not a double slash. The size test keeps a lone "/".
        while (program.size() > 1 && program.endsWith(QLatin1Char('/')))
            program.chop(1);
        dir.replace(macro, program);
        log("ScanDirectory: " + QFile::encodeName(dir));
    }
    const QFileInfo info(dir);
    if (!info.isDir()) {
        log(kNoPluginDirectory);
        return false;
    }
    // Listing a folder needs the read permission, and reaching the entries in it needs the execute
    // permission.
    if (!info.isReadable() || !info.isExecutable()) {
        log("ScanDirectory: no files or directories found");
        return false;
    }
    QStringList found;
    QStringList visited;
    recurseSearch(dir, found, visited);
    for (const QString &path : found)
        addModule(path);
    log("ScanDirectory: success");
    return true;
}

void TVPlugin::recurseSearch(const QString &dir, QStringList &found, QStringList &visited)
{
    log("RecurseSearch: " + QFile::encodeName(dir));
    // A folder reached twice through links would make the search endless.
    const QString canonical = QFileInfo(dir).canonicalFilePath();
    // The visited list is shared by the whole recursion, so a link back to a parent folder ends
    // here, as does a second route to a sibling.
    if (visited.contains(canonical))
        return;
    visited.append(canonical);
    const QDir d(dir);
    const QStringList subdirs =
        d.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    for (const QString &name : subdirs) {
        const QString path = dir + QLatin1Char('/') + name;
        log("Found directory " + QFile::encodeName(path));
        recurseSearch(path, found, visited);
    }
    const QStringList files = d.entryList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString &name : files) {
        if (!isModuleName(name))
            continue;
        const QString path = dir + QLatin1Char('/') + name;
        log("Found file " + QFile::encodeName(path));
        found.append(path);
    }
}

void TVPlugin::addModule(const QString &path)
{
    // Paths are ordered without regard to case, and ties are broken by exact comparison. "A.so"
    // and "a.so" are thus two entries, "A.so" first, and an identical path is always found by the
    // binary search.
    const auto less = [](const Module &m, const QString &p) {
        const int c = m.path.compare(p, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : m.path < p;
    };
    const auto it = std::lower_bound(m_modules.begin(), m_modules.end(), path, less);
    if (it != m_modules.end() && it->path == path)
        return; // listed already
    // An insertion shifts the index of every module behind it, so indexes are settled only once
    // scanning is over.
    m_modules.insert(it, Module{path, nullptr});
}

bool TVPlugin::initialiseStage(int index, PluginClass &rec, int32_t stage)
{
    // LoadPlugin has already checked that this entry point exists, so init is not null here.
    auto init = reinterpret_cast<qv_InitializePlugin>(rec.entry(PluginEntry::InitializePlugin));
    const QByteArray path = QFile::encodeName(m_modules[size_t(index)].path);
    int32_t answer = 0;
    const char *message = nullptr;
    const bool ok = PluginGuard::call([&] { answer = init(stage, path.constData(), &message); });
    // The message goes out before the outcome is judged, so a plug-in can explain its own failure.
    // No account is involved, hence -1.
    deliverMessage(-1, message);
    if (!ok) {
        log("LoadPlugin: exeption in \"_InitializePlugin\", index=" + num(stage));
        return false;
    }
    // Each stage has its own expected answer, and anything else rejects the plug-in.
    if (answer != (stage == 0 ? kStage0Answer : kStage1Answer)) {
        log("LoadPlugin: InitializePlugin returns wrong result");
        return false;
    }
    return true;
}

bool TVPlugin::LoadPlugin(int index)
{
    log("LoadPlugin: " + num(index));
    if (index < 0 || index >= count()) {
        log("LoadPlugin: failed");
        return false;
    }
    Module &m = m_modules[size_t(index)];
    if (m.record) {
        log("LoadPlugin: already loaded");
        return true;
    }
    log("LoadPlugin: create object");
    m.record = std::make_unique<PluginClass>(m.path);
    PluginClass &rec = *m.record;
    log("LoadPlugin: LoadLibrary " + QFile::encodeName(m.path));
    // The flag must be set before the first entry() call, which resolves nothing while it is
    // false.
    rec.loaded = rec.module.load();
    if (!rec.loaded) {
        log("LoadPlugin: LoadLibrary failed");
        return false;
    }
    log("LoadPlugin: Check API Version");
    auto version = reinterpret_cast<qv_GetApiVersion>(rec.entry(PluginEntry::GetApiVersion));
    if (!version) {
        log("LoadPlugin: GetProcAddress \"_GetApiVersion\" failed");
        return false;
    }
    int32_t v = 0;
    if (!PluginGuard::call([&] { v = version(); })) {
        log("LoadPlugin: exeption in \"_GetApiVersion\"");
        return false;
    }
    // The version must match exactly; a newer or older plug-in is refused before any of its
    // initialisation runs.
    if (v != kApiVersion) {
        log("LoadPlugin: plugin is incompatible with current API");
        log("LoadPlugin: Quorvel's PluginAPI version is " + versionText(kApiVersion));
        log("LoadPlugin: Plugin's PluginAPI version is " + versionText(v));
        return false;
    }
    if (!rec.entry(PluginEntry::InitializePlugin)) {
        log("LoadPlugin: GetProcAddress \"_InitializePlugin\" failed");
        return false;
    }
    // Stage 1 runs only after stage 0 has succeeded.
    if (!initialiseStage(index, rec, 0) || !initialiseStage(index, rec, 1))
        return false;
    rec.initialised = true;
    const QByteArray caption = GetPluginCaption(index);
    GetPluginIcon(index, 0);
    GetPluginIcon(index, 1);
    GetPluginClass(index);
    log("LoadPlugin: PluginCaption: \"" + caption + "\"");
    return true;
}

int TVPlugin::loadAll()
{
    int loaded = 0;
    for (int i = 0; i < count(); ++i)
        loaded += LoadPlugin(i) ? 1 : 0;
    return loaded;
}

QByteArray TVPlugin::defaultCaption(int index) const
{
    // Only the last suffix is dropped: "spam.v2.so" gives "spam.v2".
    return Charset::toWin1251(QFileInfo(m_modules[size_t(index)].path).completeBaseName());
}

QString TVPlugin::iconBesideModule(int index, const QByteArray &name) const
{
    if (index < 0 || index >= count() || name.isEmpty())
        return {};
    const QString base = QFile::decodeName(name);
    // Only files in the module's own folder.
    if (base.contains(QLatin1Char('/')) || base == QLatin1String(".") ||
        base == QLatin1String(".."))
        return {};
    const QString dir = QFileInfo(m_modules[size_t(index)].path).absolutePath();
    // The empty extension comes first, so a name that already carries one is taken as it stands;
    // "mail" is tried next as "mail.png", then "mail.svg" and so on.
    for (const char *ext : {"", ".png", ".svg", ".xpm", ".ico"}) {
        const QFileInfo f(dir + QLatin1Char('/') + base + QLatin1String(ext));
        if (f.isFile() && f.isReadable())
            return f.absoluteFilePath();
    }
    return {};
}

void TVPlugin::broadcastAccounts(const QList<QByteArray> &names, const QList<QString> &directories)
{
    // The names are stored first, so a message a plug-in sends from within SetAccounts already
    // gets the new prefix.
    setAccountNames(names);
    // Lists of unequal length are cut to the shorter one, so each name has a directory.
    const qsizetype n = std::min(names.size(), directories.size());
    std::vector<QByteArray> dirBytes;
    std::vector<const char *> namePtrs;
    std::vector<const char *> dirPtrs;
    for (qsizetype i = 0; i < n; ++i) {
        // dirBytes owns the encoded paths, while the name pointers refer to the caller's list.
        // Both pointer arrays are valid only until this method returns.
        dirBytes.push_back(QFile::encodeName(directories.at(i)));
        namePtrs.push_back(names.at(i).constData());
    }
    for (const QByteArray &d : dirBytes)
        dirPtrs.push_back(d.constData());
    // With no accounts the plug-ins get a count of 0 and null arrays.
    for (int i = 0; i < count(); ++i)
        SetAccounts(i, int32_t(n), n ? namePtrs.data() : nullptr, n ? dirPtrs.data() : nullptr);
}

void TVPlugin::broadcastAccounts(const ExternalServersClass &accounts)
{
    QList<QByteArray> names;
    QList<QString> dirs;
    for (int i = 0; i < accounts.Count(); ++i) {
        // One entry is added per account in list order, so a position in names is the account
        // index that the message prefix looks up.
        names.append(accounts.At(i).Settings.Name);
        dirs.append(accounts.At(i).Settings.Directory);
    }
    broadcastAccounts(names, dirs);
}

void TVPlugin::broadcastBeginCheck(int account)
{
    for (int i = 0; i < count(); ++i)
        BeginCheck(i, account);
}

void TVPlugin::broadcastEndCheck(int account)
{
    for (int i = 0; i < count(); ++i)
        EndCheck(i, account);
}

void TVPlugin::broadcastSystemEvent(bool online)
{
    for (int i = 0; i < count(); ++i)
        SystemEvent(i, online);
}

void TVPlugin::broadcastBackInterface(qv_back_interface back)
{
    // Modules are called in index order, including any whose loading failed.
    for (int i = 0; i < count(); ++i)
        SetBackInterface(i, back);
}
