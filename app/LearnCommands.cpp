// SPDX-License-Identifier: GPL-3.0-or-later
#include "LearnCommands.h"

#include "AppPaths.h"
#include "Charset.h"
#include "GlobalSettings.h"
#include "IniFile.h"
#include "LanguageFile.h"
#include "MessageFiles.h"
#include "SettingsManager.h"
#include "SettingsTable.h"
#include "StoredFiles.h"
#include "Translation.h"

#include <QFile>

#include <memory>
#include <optional>

namespace LearnCommands {

namespace {

// Messages handed to the running copy at a time: each batch is trained in one
// turn of its event loop, short enough for its windows to stay responsive.
constexpr int kBatchMessages = 200;
// Tested after a message was added, so a batch can pass this limit by up to the size of its last
// message.
constexpr qsizetype kBatchBytes = 8 * 1024 * 1024;

enum class Kind
{
    Spam,
    Ham,
    Score,
};

// Both directions use this one mapping: handOver() sends the option as first argument, and
// kindOf() recognises it by comparing with the same strings.
QByteArray optionOf(Kind kind)
{
    switch (kind) {
    case Kind::Spam:
        return "--learn-spam";
    case Kind::Ham:
        return "--learn-ham";
    case Kind::Score:
        break;
    }
    return "--score";
}

// Tries each kind in turn and wants an exact, case-sensitive match. A kind added to the enum must
// be added to this list too, or its option is not recognised.
std::optional<Kind> kindOf(const QByteArray &option)
{
    for (Kind k : {Kind::Spam, Kind::Ham, Kind::Score})
        if (optionOf(k) == option)
            return k;
    return std::nullopt;
}

// What became of one message, as the reply carries it: "t" trained, "a"
// already trained, "f" failed; for a score "N/ham", "N/unsure", "N/spam".
QByteArray scoreCode(const Verdict &v, const Thresholds &t)
{
    if (!v.scored)
        return "f";
    // The result of classify() is used as an index, so the order of the words must follow its
    // enumerators. A score of 97 with index 2 becomes "97/spam".
    const char *words[] = {"ham", "unsure", "spam"};
    return QByteArray::number(v.score) + '/' + words[int(t.classify(v.score))];
}

// The codes of a batch, or the exit code and the reason when the store
// cannot be used.
struct Outcome
{
    int exitCode = 0;
    // One code for each text, in the order of the texts; empty when exitCode is not 0.
    QByteArrayList codes;
    // One text for the whole batch: with several failed trainings, the error of the last one
    // remains.
    QString error;
};

// Does the work for both routes: answer() calls it in the running copy, flush() on the command's
// own store.
Outcome process(Classifier &classifier, const Thresholds &thresholds, Kind kind,
                const QByteArrayList &texts)
{
    Outcome o;
    const Classifier::State state = classifier.state();
    // Training insists on a Ready store, while scoring is content with one that is not
    // Unavailable.
    if (state == Classifier::State::Unavailable ||
        (kind != Kind::Score && state != Classifier::State::Ready)) {
        o.exitCode = kExitStoreUnavailable;
        o.error = classifier.stateText();
        if (o.error.isEmpty())
            o.error = Tr("Other", "it is not open");
        return o;
    }
    for (const QByteArray &text : texts) {
        if (kind == Kind::Score) {
            o.codes.append(scoreCode(classifier.score(text), thresholds));
            continue;
        }
        const auto label = kind == Kind::Spam ? Classifier::Label::Spam : Classifier::Label::Ham;
        switch (classifier.train(Classifier::messageId(text), text, label)) {
        case Classifier::Result::Trained:
            o.codes.append("t");
            break;
        case Classifier::Result::AlreadyTrained:
            o.codes.append("a");
            break;
        // A text that could not be trained does not end the loop; the ones after it are still
        // tried.
        case Classifier::Result::NotTrained:
        case Classifier::Result::Failed:
            o.codes.append("f");
            o.error = classifier.lastError();
            break;
        }
    }
    return o;
}

void print(FILE *to, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), to);
}

void printError(FILE *err, const QString &text)
{
    print(err, QStringLiteral("quorvel: ") + text);
}

// The home directory comes first, because the choice of the settings file and data folder starts
// from it.
AppPaths findPaths(const QString &executableDir)
{
    AppPaths paths;
    paths.homeDir = AppPaths::findHomeDirectory(executableDir);
    const SettingsChoice choice = AppPaths::chooseSettingsFile(paths.homeDir, QString());
    paths.settingsFile = choice.settingsFile;
    paths.dataDir = choice.dataDir;
    return paths;
}

// Needed on the direct route only. When a running copy does the scoring, it classifies with the
// thresholds that answer() was given there.
Thresholds readThresholds(const AppPaths &paths)
{
    GlobalSettings settings;
    IniFile ini;
    ini.parse(StoredFiles::load(paths.settingsFile, kSettingsFileLimit).bytes);
    SettingsTable::readSection(ini, "Learning", settings);
    return Thresholds{settings.LearningUnsure, settings.LearningSpam};
}

// The command's own run: batches of messages to the running copy or, when
// none runs, to a store of its own.
class Command
{
public:
    Command(Kind kind, const AppPaths &paths, FILE *out, FILE *err)
        : m_kind(kind), m_paths(paths), m_out(out), m_err(err)
    {
    }

    // Collects messages and sends them off as soon as either limit is reached: 200 small ones, or
    // fewer that together make 8 MiB. An item with a read error is counted and reported here and
    // never enters the batch, so m_names and m_texts stay in step. After a stop, further items are
    // passed over in silence.
    void add(const MessageFiles::Item &item)
    {
        if (m_stopped)
            return;
        if (!item.error.isEmpty()) {
            ++m_failed;
            printError(m_err, item.error);
            return;
        }
        m_names.append(item.name);
        m_texts.append(item.text);
        m_bytes += item.text.size();
        if (m_texts.size() >= kBatchMessages || m_bytes >= kBatchBytes)
            flush();
    }

    int finish()
    {
        // The last batch is usually only partly filled and still waiting; without this call its
        // messages would not be processed.
        flush();
        // Stopped before anything was done: the error said it all. Stopped
        // later, the summary says what was done before.
        if (m_exitCode != 0 && m_trained + m_already == 0)
            return m_exitCode;
        // Scores were printed one by one in account(), so only training ends with totals.
        if (m_kind != Kind::Score) {
            const QString summary =
                m_kind == Kind::Spam
                    ? Tr("Other", "%1 messages trained as spam, %2 already trained, %3 failed")
                    : Tr("Other", "%1 messages trained as ham, %2 already trained, %3 failed");
            print(m_out,
                  FillPlaceholders(summary, {QString::number(m_trained), QString::number(m_already),
                                             QString::number(m_failed)}));
        }
        // The code of a stop outranks kExitSomeFailed: with 3 failed messages and a stop code of
        // 7, the result is 7.
        if (m_exitCode != 0)
            return m_exitCode;
        return m_failed > 0 ? kExitSomeFailed : 0;
    }

private:
    // Settled by the first batch. Unknown turns to Direct when no copy runs and to Running when
    // one answers. Direct does not look for a running copy again, and Running does not fall back
    // to a store of its own.
    enum class Mode
    {
        Unknown,
        Running,
        Direct,
    };

    void flush()
    {
        if (m_texts.isEmpty() || m_stopped)
            return;
        Outcome o;
        // handOver() also returns true when it has just switched to Direct, with the outcome still
        // empty. That is why the mode is tested again below: the same batch is then processed
        // here.
        if (m_mode != Mode::Direct && !handOver(o))
            return;
        // The thresholds are passed by reference, so process() sees the values that
        // directClassifier() reads in this same call, whichever argument is evaluated first.
        if (m_mode == Mode::Direct)
            o = process(directClassifier(), m_thresholds, m_kind, m_texts);
        // Has to run before the lists are cleared, as it finds the name of each message by its
        // position in the batch.
        account(o);
        m_names.clear();
        m_texts.clear();
        m_bytes = 0;
    }

    // False when the running copy took the batch but gave no usable answer.
    bool handOver(Outcome &o)
    {
        HandOverReply reply;
        switch (SingleInstance::sendToRunning(QByteArrayList{optionOf(m_kind)} + m_texts, &reply)) {
        case SingleInstance::HandOver::NotRunning:
            if (m_mode == Mode::Unknown) {
                m_mode = Mode::Direct;
                return true;
            }
            printError(m_err, Tr("Other", "the running quorvel ended before all was done"));
            stop(1);
            return false;
        case SingleInstance::HandOver::Sent:
            printError(m_err, Tr("Other", "the running quorvel did not answer"));
            stop(1);
            return false;
        case SingleInstance::HandOver::Answered:
            break;
        }
        m_mode = Mode::Running;
        o.exitCode = reply.exitCode;
        // Codes separated by spaces come before the first newline, the error text after it. For "t
        // a f", a newline and "disk full", cut is 5, the codes are t, a and f, and the error is
        // "disk full". Without a newline cut is -1, and left(-1) returns the whole message.
        const qsizetype cut = reply.message.indexOf(u'\n');
        o.codes = reply.message.left(cut).toLatin1().split(' ');
        // Splitting an empty line gives one empty element. Left in, it would let an empty reply to
        // a batch of one message pass the count check below.
        if (o.codes == QByteArrayList{QByteArray()})
            o.codes.clear();
        o.error = cut < 0 ? QString() : reply.message.mid(cut + 1);
        // Success must bring exactly one code for each text sent, so 199 codes for 200 texts are
        // refused. The only failure accepted as an answer is kExitStoreUnavailable.
        if (o.exitCode == 0 ? o.codes.size() != m_texts.size()
                            : o.exitCode != kExitStoreUnavailable) {
            // A copy of an older version takes the line for a start.
            printError(m_err, Tr("Other", "the running quorvel does not know this command"));
            stop(1);
            return false;
        }
        return true;
    }

    Classifier &directClassifier()
    {
        // The store is opened at the first direct batch and kept for the later ones. A command
        // served by a running copy does not open it at all.
        if (!m_direct) {
            makePrivateDir(m_paths.dbDir());
            Classifier::Options options;
            options.folder = m_paths.dbDir();
            m_direct = std::make_unique<Classifier>(std::move(options));
            m_thresholds = readThresholds(m_paths);
        }
        return *m_direct;
    }

    void account(const Outcome &o)
    {
        // A refused batch adds to none of the counters, so finish() can tell from the totals
        // whether anything was done before.
        if (o.exitCode != 0) {
            printError(m_err, FillPlaceholders(Tr("Other", "the learning filter's store can't be "
                                                           "used: %1"),
                                               {o.error}));
            stop(o.exitCode);
            return;
        }
        for (qsizetype i = 0; i < o.codes.size(); ++i) {
            const QByteArray &code = o.codes[i];
            if (code == "t") {
                ++m_trained;
            } else if (code == "a") {
                ++m_already;
            } else if (code == "f") {
                ++m_failed;
                printError(m_err, FillPlaceholders(Tr("Other", "%1: not trained: %2"),
                                                   {m_names[i], o.error}));
            } else {
                // What remains is a score: "97/spam" gives the number "97" and the word "spam".
                // Without a slash, value(1) is empty and verdictWord() falls back to ham.
                const QByteArrayList parts = code.split('/');
                print(m_out, m_names[i] + QStringLiteral(": ") + QString::fromLatin1(parts[0]) +
                                 u' ' + verdictWord(parts.value(1)));
            }
        }
    }

    // The codes carry fixed English words; they are translated here, in the command's own
    // language.
    static QString verdictWord(const QByteArray &word)
    {
        if (word == "spam")
            return Tr("Other", "spam");
        if (word == "unsure")
            return Tr("Other", "unsure");
        return Tr("Other", "ham");
    }

    // Does not break off the reading of files. It makes add() and flush() return at once, and
    // finish() then takes the exit code from here.
    void stop(int exitCode)
    {
        m_stopped = true;
        m_exitCode = exitCode;
    }

    const Kind m_kind;
    const AppPaths m_paths;
    FILE *const m_out;
    FILE *const m_err;
    Mode m_mode = Mode::Unknown;
    std::unique_ptr<Classifier> m_direct;
    Thresholds m_thresholds;
    QStringList m_names;
    QByteArrayList m_texts;
    qsizetype m_bytes = 0;
    qint64 m_trained = 0;
    qint64 m_already = 0;
    // Counts items that could not be read as well as messages answered with "f".
    qint64 m_failed = 0;
    bool m_stopped = false;
    int m_exitCode = 0;
};

} // namespace

bool isBatch(const QByteArrayList &arguments)
{
    return !arguments.isEmpty() && kindOf(arguments.first()).has_value();
}

HandOverReply answer(Classifier &classifier, const Thresholds &thresholds,
                     const QByteArrayList &arguments)
{
    // value(0) gives an empty option for an empty list, which ends in exit code 2. handOver()
    // accepts only 0 and kExitStoreUnavailable, so the sender reports an unknown command.
    const std::optional<Kind> kind = kindOf(arguments.value(0));
    if (!kind)
        return {2, {}};
    const Outcome o = process(classifier, thresholds, *kind, arguments.mid(1));
    // The codes contain neither spaces nor newlines, which lets handOver() take them apart again.
    // The error may have several lines, since only the first newline separates.
    QString message = QString::fromLatin1(o.codes.join(' '));
    if (!o.error.isEmpty())
        message += u'\n' + o.error;
    return {o.exitCode, message};
}

int run(const CommandLine &line, const QString &executableDir, QIODevice &standardInput, FILE *out,
        FILE *err)
{
    const AppPaths paths = findPaths(executableDir);
    // The texts in the language the user chose, as the windows show them.
    LanguageState::instance().start(LanguageFiles::searchDirectories(paths.homeDir, executableDir),
                                    paths.homeDir,
                                    Charset::fromWin1251(SettingsManager::readLanguage(paths)));
    // Any action other than the two learning ones counts as scoring, so the caller must come here
    // with these three commands only.
    const Kind kind = line.action == CommandLine::Action::LearnSpam  ? Kind::Spam
                      : line.action == CommandLine::Action::LearnHam ? Kind::Ham
                                                                     : Kind::Score;
    // One Command serves all files, so messages from several small files share a batch.
    Command command(kind, paths, out, err);
    for (const QByteArray &file : line.files)
        MessageFiles::read(QFile::decodeName(file), standardInput,
                           [&command](const MessageFiles::Item &item) { command.add(item); });
    return command.finish();
}

} // namespace LearnCommands
