// SPDX-License-Identifier: GPL-3.0-or-later
// The calls into plug-ins: the common entry step and one wrapper per entry point.
#include "TVPlugin.h"

#include "PluginGuard.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>
#include <algorithm>
#include <cstring>
#include <limits>

// Runs plug-in entry points by module index and turns a missing record, a disabled plug-in, a
// missing entry or a fault into a log line and a default result. The event and message wrappers
// pass a constant description and a lambda to enter(), which takes the call lock, makes the
// checks, runs the lambda under PluginGuard and delivers the plug-in's message. Caption, icon and
// class are fetched without that lock and cached in the module's record. The class bits must be
// stored by GetPluginClass() before a wrapper that needs one gets through, and the faulted flag
// set by noteFault() stops later calls.
struct TVPlugin::Operation
{
    // The field order is the order in which QV_OP and the hand-written tables fill the struct, so
    // a change here must be made there too.
    const char *name;
    PluginEntry entry;
    const char *lookupFail;
    const char *exception;
    const char *refusal; // null: no capability bit needed
    // Tested against the record's pluginClass only when refusal is set; the wrappers without a
    // refusal text pass 0.
    int32_t bit;
    bool locked;
};

// The in-progress mark. The main thread keeps its events flowing while it
// waits for the processing thread to leave a plug-in.
class TVPlugin::CallLock
{
public:
    // With take false the pointer stays null, and both constructor and destructor then leave the
    // mutex alone.
    CallLock(QRecursiveMutex &mutex, bool take) : m_mutex(take ? &mutex : nullptr)
    {
        if (!m_mutex)
            return;
        const QCoreApplication *app = QCoreApplication::instance();
        // A plain lock() on the main thread would stop its events until the plug-in returns, and a
        // plug-in or worker waiting for one of those events would never finish. So it tries for 10
        // ms, handles events for up to 10 ms and tries again. Other threads, or a process without
        // an application object, simply block.
        if (app && QThread::currentThread() == app->thread()) {
            while (!m_mutex->tryLock(10))
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        } else {
            m_mutex->lock();
        }
    }
    // The mutex is recursive: a wrapper reached again on the thread that is already inside a
    // plug-in gets in, and each level gives back its own lock here.
    ~CallLock()
    {
        if (m_mutex)
            m_mutex->unlock();
    }
    CallLock(const CallLock &) = delete;
    CallLock &operator=(const CallLock &) = delete;

private:
    QRecursiveMutex *m_mutex;
};

namespace {
using E = PluginEntry;
using Op = TVPlugin::Operation;

QByteArray num(qint64 n)
{
    return QByteArray::number(n);
}

// Entry points take a 32-bit size, so 3221225472 bytes arrives as 2147483647 and -1 as 0, where a
// plain cast could give a negative number.
int32_t clampSize(qint64 size)
{
    return int32_t(std::clamp<qint64>(size, 0, std::numeric_limits<int32_t>::max()));
}
} // namespace

// Builds the log texts by joining string literals, so name and sym must be literals themselves:
// "EndCheck" with "_EndCheck" gives EndCheck: GetProcAddress "_EndCheck" failed.
#define QV_OP(var, name, entry, sym, refusal, bit, locked)                                         \
    const TVPlugin::Operation var = {name,                                                         \
                                     entry,                                                        \
                                     name ": GetProcAddress \"" sym "\" failed",                   \
                                     name ": exeption in \"" sym "\"",                             \
                                     refusal,                                                      \
                                     bit,                                                          \
                                     locked}

// The lambda gets the raw entry pointer and a slot for the plug-in's message, and must cast the
// pointer to the type that belongs to op.entry. True means that the lambda ran to its end; on
// false the caller must not use what it captured, since the call may have stopped halfway.
template <class Call> bool TVPlugin::enter(const Operation &op, int index, int account, Call &&call)
{
    CallLock lock(m_callMutex, op.locked);
    const QByteArray name(op.name);
    log(name + ": plugin #" + num(index));
    // The range test comes before the cast to size_t, which would turn -1 into a huge index.
    PluginClass *rec =
        index >= 0 && index < count() ? m_modules[size_t(index)].record.get() : nullptr;
    if (!rec) {
        log(name + ": failed: missing data about plugin");
        return false;
    }
    if (!rec->initialised || rec->faulted) {
        log(name + ": plugin is disabled");
        return false;
    }
    log(name + ": Caption: \"" + rec->caption + "\"");
    // The bits are those the plug-in declared itself. Without this test an entry that it exports
    // but did not announce would be called.
    if (op.refusal && !(rec->pluginClass & op.bit)) {
        log(op.refusal);
        return false;
    }
    const QFunctionPointer fn = rec->entry(op.entry);
    if (!fn) {
        log(op.lookupFail);
        return false;
    }
    // Stays null for entry points that have no message slot, as their lambdas ignore the second
    // argument.
    const char *message = nullptr;
    const char *caught = nullptr;
    // On failure a message already written to the slot is dropped, because the pointer may be half
    // set or point to damaged data.
    if (!PluginGuard::call([&] { call(fn, &message); }, &caught)) {
        log(op.exception);
        noteFault(*rec, op.entry, caught);
        return false;
    }
    // The call lock is still held here, so no other thread can enter the plug-in through a locked
    // wrapper and overwrite the buffer behind the message before it is delivered.
    deliverMessage(account, message);
    return true;
}

// The order of the tests matters: null must be ruled out before strcmp, and exchange comes last so
// that an exception never sets the flag. As exchange returns the old value, only the first signal
// is logged even if two threads get here together. After it, enter() answers "plugin is disabled".
void TVPlugin::noteFault(PluginClass &rec, PluginEntry entry, const char *what)
{
    // An exception unwinds in order; a signal may leave anything behind.
    if (!what || std::strcmp(what, "exception") == 0 || rec.faulted.exchange(true))
        return;
    log("Plugin \"" + rec.caption + "\" (" + QFile::encodeName(rec.module.fileName()) +
        ") faulted with " + what + " in \"" + entryName(entry) +
        "\"; it is not called again in this run");
}

// Returns an empty caption only for a bad index or where the default itself is empty. The plug-in
// is asked while its cached caption is empty, and later calls answer from the record.
QByteArray TVPlugin::GetPluginCaption(int index)
{
    if (index < 0 || index >= count())
        return {};
    const QByteArray fallback = defaultCaption(index);
    PluginClass *rec = m_modules[size_t(index)].record.get();
    if (!rec || !rec->initialised || rec->faulted)
        return fallback;
    if (!rec->caption.isEmpty())
        return rec->caption;
    // The default is stored before the call, so a missing entry or an exception leaves a usable
    // caption behind and the plug-in is not asked again.
    rec->caption = fallback;
    auto fn = reinterpret_cast<qv_GetCaption>(rec->entry(E::GetCaption));
    if (!fn) {
        log("GetPluginCaption: GetProcAddress \"_GetCaption\" failed");
        log("GetPluginCaption: Caption: " + fallback + "\"");
        return fallback;
    }
    const char *text = nullptr;
    const char *caught = nullptr;
    if (!PluginGuard::call([&] { text = fn(); }, &caught)) {
        log("GetPluginCaption: exeption in \"_GetCaption+\"");
        noteFault(*rec, E::GetCaption, caught);
        log("GetPluginCaption: Caption: \"" + fallback + "\"");
        return fallback;
    }
    // An empty caption would be asked for again each time: keep the default.
    if (text && *text)
        rec->caption = QByteArray(text);
    log("GetPluginCaption: Caption: \"" + rec->caption + "\"");
    return rec->caption;
}

// Two pictures exist per plug-in, index 0 and 1, each with its own slot in icons and iconsRead.
QString TVPlugin::GetPluginIcon(int index, int iconIndex)
{
    if (index < 0 || index >= count() || iconIndex < 0 || iconIndex > 1)
        return {};
    PluginClass *rec = m_modules[size_t(index)].record.get();
    if (!rec || !rec->initialised || rec->faulted)
        return {};
    const size_t i = size_t(iconIndex);
    if (rec->iconsRead[i])
        return rec->icons[i];
    // Marked as read before the lookup and the call, so a failure is remembered as an empty path
    // and neither the call nor its log lines are repeated.
    rec->iconsRead[i] = true;
    auto fn = reinterpret_cast<qv_GetIcon>(rec->entry(E::GetIcon));
    if (!fn) {
        log("GetPluginIcon: GetProcAddress \"_GetIcon\" failed");
        return {};
    }
    const char *name = nullptr;
    const char *caught = nullptr;
    if (!PluginGuard::call([&] { name = fn(iconIndex); }, &caught)) {
        noteFault(*rec, E::GetIcon, caught);
        log("GetPluginIcon: exeption in \"_GetIcon\", iconindex=" + num(iconIndex));
        return {};
    }
    // A null name becomes an empty one, since the log line and the search below need a valid
    // string.
    const QByteArray n(name ? name : "");
    log("GetPluginIcon: IconName: \"" + n + "\"");
    rec->icons[i] = iconBesideModule(index, n);
    if (rec->icons[i].isEmpty())
        log("GetPluginIcon: FindResource fail: " + n);
    return rec->icons[i];
}

QString TVPlugin::GetPluginIconResID(int index, const QByteArray &name)
{
    // Only the name is used: no entry is looked up or called here, so the failure texts can be
    // null.
    static const Op op = {"GetPluginIconResID", E::GetIcon, nullptr, nullptr, nullptr, 0, false};
    // The common step's checks without calling anything in the plug-in.
    const QByteArray opName(op.name);
    log(opName + ": plugin #" + num(index));
    PluginClass *rec =
        index >= 0 && index < count() ? m_modules[size_t(index)].record.get() : nullptr;
    if (!rec) {
        log(opName + ": failed: missing data about plugin");
        return {};
    }
    if (!rec->initialised) {
        log(opName + ": plugin is disabled");
        return {};
    }
    log(opName + ": Caption: \"" + rec->caption + "\"");
    log("GetPluginIconResID: Find resource \"" + name + "\"");
    const QString path = iconBesideModule(index, name);
    if (path.isEmpty())
        log("GetPluginIconResID: FindResource fail: " + name);
    return path;
}

// Asks the plug-in again on each call and returns 0, no capability at all, on any failure.
int32_t TVPlugin::GetPluginClass(int index)
{
    if (index < 0 || index >= count() || !m_modules[size_t(index)].record)
        return 0;
    PluginClass &rec = *m_modules[size_t(index)].record;
    // Cleared first so that no early return leaves old bits behind: with 0 stored, enter() refuses
    // the operations that need a bit.
    rec.pluginClass = 0;
    if (rec.faulted)
        return 0;
    auto fn = reinterpret_cast<qv_PluginClass>(rec.entry(E::PluginClass));
    if (!fn) {
        log("GetPluginClass: GetProcAddress \"_PluginClass\" failed");
        return 0;
    }
    int32_t bits = 0;
    const char *caught = nullptr;
    if (!PluginGuard::call([&] { bits = fn(); }, &caught)) {
        noteFault(rec, E::PluginClass, caught);
        log("GetPluginClass: exeption in \"_PluginClass\"");
        return 0;
    }
    rec.pluginClass = bits;
    return bits;
}

void TVPlugin::SetAccounts(int index, int32_t n, const char *const *names,
                           const char *const *directories)
{
    static QV_OP(op, "SetAccounts", E::SetAccounts, "_SetAccounts", nullptr, 0, true);
    // The entry has no account and no message slot, hence the -1 and the unnamed second parameter.
    enter(op, index, -1, [&](QFunctionPointer f, const char **) {
        reinterpret_cast<qv_SetAccounts>(f)(n, names, directories);
    });
}

void TVPlugin::BeginCheck(int index, int account)
{
    static QV_OP(op, "BeginCheck", E::BeginCheck, "_BeginCheck",
                 "BeginCheck: plugin not for begin/end processing", QV_CLASS_BEGIN_END_CHECK, true);
    enter(op, index, account, [&](QFunctionPointer f, const char **message) {
        reinterpret_cast<qv_BeginCheck>(f)(account, message);
    });
}

void TVPlugin::EndCheck(int index, int account)
{
    static QV_OP(op, "EndCheck", E::EndCheck, "_EndCheck",
                 "EndCheck: plugin not for begin/end processing", QV_CLASS_BEGIN_END_CHECK, true);
    enter(op, index, account, [&](QFunctionPointer f, const char **message) {
        reinterpret_cast<qv_EndCheck>(f)(account, message);
    });
}

// Returns the plug-in's byte unchanged, or 0 when the call was refused or failed, so a caller
// can't tell a failure from a plug-in that answered 0.
int TVPlugin::Filtering(int index, int account, const QByteArray &header, qint64 size)
{
    static QV_OP(op, "Filtering", E::Filtering, "_Filtering", "Filtering: plugin not for Filtering",
                 QV_CLASS_FILTERING, true);
    uint8_t decision = 0;
    if (!enter(op, index, account, [&](QFunctionPointer f, const char **message) {
            decision = reinterpret_cast<qv_Filtering>(f)(account, header.constData(),
                                                         clampSize(size), message);
        }))
        return 0;
    return decision;
}

// True asks the caller to cancel the given decision; a refused or failed call gives false, so the
// decision stands.
bool TVPlugin::OnFilterEvent(int index, int account, int source, const QByteArray &header,
                             qint64 size, int decision, const QByteArray &uidl)
{
    static QV_OP(op, "OnFilterEvent", E::OnFilterEvent, "_OnFilterEvent",
                 "OnFilterEvent: plugin not for OnFilterEvent", QV_CLASS_ON_FILTER_EVENT, true);
    uint8_t cancel = 0;
    if (!enter(op, index, account, [&](QFunctionPointer f, const char **message) {
            cancel = reinterpret_cast<qv_OnFilterEvent>(f)(account, source, header.constData(),
                                                           clampSize(size), decision,
                                                           uidl.constData(), message);
        }))
        return false;
    return cancel != 0;
}

PluginVerdict TVPlugin::ProcessMessage(int index, int account, const QByteArray &text,
                                       const QByteArray &infoLines)
{
    // Written out by hand because its lookup text has an extra "for" that QV_OP would not produce.
    static const Op op = {"ProcessMessage",
                          E::ProcessMessage,
                          "ProcessMessage: GetProcAddress for \"_ProcessMessage\" failed",
                          "ProcessMessage: exeption in \"_ProcessMessage\"",
                          "ProcessMessage: plugin not for processing messages",
                          QV_CLASS_PROCESS_MESSAGE,
                          true};
    // The answer is coded in two values: flag set with a text means replace, flag set with null
    // means delete, flag clear means keep, whatever was returned. The verdict is filled only after
    // enter() succeeds, so a plug-in that sets the flag and then crashes does not delete the
    // message.
    PluginVerdict verdict;
    uint8_t changed = 0;
    const char *result = nullptr;
    if (!enter(op, index, account, [&](QFunctionPointer f, const char **message) {
            result = reinterpret_cast<qv_ProcessMessage>(f)(account, text.constData(), &changed,
                                                            infoLines.constData(), message);
            // Copied at once: the plug-in may reuse its buffer on the next call.
            if (changed && result)
                verdict.text = QByteArray(result);
        }))
        return {}; // a failing plug-in changes nothing
    // Any nonzero byte counts as changed. The result pointer is only compared with null here, as
    // the text was copied inside the call.
    verdict.changed = changed != 0;
    verdict.deleted = verdict.changed && !result;
    if (!verdict.changed)
        verdict.text.clear();
    return verdict;
}

// Lets a caller find out beforehand whether ProcessMessage() would pass the checks, without
// calling or logging anything. True is no promise: whether the entry is exported shows only in the
// call itself.
bool TVPlugin::TakesMessages(int index) const
{
    // The same tests as the entry step's, under the same lock.
    QMutexLocker lock(&m_callMutex);
    const PluginClass *rec =
        index >= 0 && index < count() ? m_modules[size_t(index)].record.get() : nullptr;
    return rec && rec->initialised && !rec->faulted &&
           (rec->pluginClass & QV_CLASS_PROCESS_MESSAGE);
}

void TVPlugin::AboutPlugin(int index)
{
    static QV_OP(op, "AboutPlugin", E::About, "_About", nullptr, 0, true);
    enter(op, index, -1,
          [&](QFunctionPointer f, const char **) { reinterpret_cast<qv_About>(f)(); });
}

void TVPlugin::ConfigPlugin(int index, int account, const QString &iniPath)
{
    static QV_OP(op, "ConfigPlugin", E::Config, "_Config", nullptr, 0, true);
    // Kept in a local so that the pointer given to the plug-in stays valid for the whole call.
    const QByteArray path = QFile::encodeName(iniPath);
    enter(op, index, account, [&](QFunctionPointer f, const char **message) {
        reinterpret_cast<qv_Config>(f)(account, path.constData(), message);
    });
}

void TVPlugin::SetBackInterface(int index, qv_back_interface back)
{
    static QV_OP(op, "SetBackInterface", E::SetBackInterface, "_SetBackInterface", nullptr, 0,
                 true);
    enter(op, index, -1, [&](QFunctionPointer f, const char **) {
        // The module index doubles as the plug-in's id: the plug-in passes it back as the first
        // argument of each call through back.
        reinterpret_cast<qv_SetBackInterface>(f)(index, back);
    });
}

void TVPlugin::SystemEvent(int index, bool online)
{
    static QV_OP(op, "SystemEvent", E::SystemEvent, "_SystemEvent", nullptr, 0, true);
    enter(op, index, -1, [&](QFunctionPointer f, const char **) {
        reinterpret_cast<qv_SystemEvent>(f)(online ? 1 : 0);
    });
}
