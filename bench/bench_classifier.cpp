// SPDX-License-Identifier: GPL-3.0-or-later
// The learning filter against bogofilter on the SpamAssassin public corpus,
// by TREC's immediate-feedback protocol: every message, in one fixed shuffled
// order, is scored and then trained with its true label. Both filters see the
// same order in the same run. Run it through bench/bench-classifier.sh, which
// fetches the corpus into a cache outside the repository.
//   bench_classifier CORPUS_DATA_DIR [--seed N] [--no-bogofilter]
//                    [--rate R] [--margin M] [--step-decay D] [--max-features N]
//                    [--fold-mb N]
// With BENCH_WORST set it also names the 16 messages Quorvel judged worst.
#include "BenchMemory.h"
#include "Classifier.h"
#include "Tokenizer.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <random>

using namespace Qt::StringLiterals;

namespace {

// TREC's figure of merit for a personal filter: spam caught while at most one
// ham message in a thousand is misfiled.
constexpr double kHamShare = 0.001;
// The first lessons: figures are also given for the messages after these.
constexpr size_t kLaterFrom = 1000;

struct Mail
{
    QByteArray text;
    bool spam = false;
    QString path;
};

struct Run
{
    const char *name = "";
    std::vector<double> scores;  // in the order of the messages
    int ownSpam = 0, ownHam = 0; // marked spam at the filter's own threshold
    double seconds = 0;
    double scoreSeconds = 0; // of which scoring
    qint64 peakKb = 0;
    qint64 storeBytes = 0;
};

std::vector<Mail> loadCorpus(const QString &dir)
{
    std::vector<Mail> mails;
    QStringList files;
    QDirIterator it(dir, {QStringLiteral("*.txt")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    files.sort();
    for (const QString &path : files) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QString group = QFileInfo(path).dir().dirName();
        mails.push_back({f.readAll(), group.startsWith(QLatin1String("spam")), path});
    }
    return mails;
}

// Fisher-Yates with a fixed generator, so that every library gives one order.
void shuffle(std::vector<Mail> &mails, quint64 seed)
{
    std::mt19937_64 rng(seed);
    for (size_t i = mails.size(); i > 1; --i)
        std::swap(mails[i - 1], mails[size_t(rng() % i)]);
}

qint64 folderBytes(const QString &dir)
{
    qint64 bytes = 0;
    for (const QFileInfo &f : QDir(dir).entryInfoList(QDir::Files | QDir::Hidden))
        bytes += f.size();
    return bytes;
}

Run runQuorvel(const std::vector<Mail> &mails, const Classifier::Options &base)
{
    QTemporaryDir dir;
    Classifier::Options options = base;
    options.folder = dir.filePath(QStringLiteral("DB"));
    options.log = [](const QByteArray &line) { std::fprintf(stderr, "%s\n", line.constData()); };
    Run run;
    run.name = "Quorvel";
    const qint64 before = statusKb("VmRSS:");
    resetPeak();
    QElapsedTimer timer;
    timer.start();
    {
        Classifier classifier(options);
        const Thresholds thresholds;
        QElapsedTimer part;
        for (const Mail &m : mails) {
            part.start();
            const Verdict v = classifier.score(m.text);
            run.scoreSeconds += double(part.nsecsElapsed()) / 1e9;
            run.scores.push_back(v.probability);
            if (thresholds.classify(v.score) == Thresholds::Class::Spam)
                ++(m.spam ? run.ownSpam : run.ownHam);
            if (classifier.train(Classifier::messageId(m.text), m.text,
                                 m.spam ? Classifier::Label::Spam : Classifier::Label::Ham) !=
                Classifier::Result::Trained)
                std::fprintf(stderr, "training failed: %s\n", qPrintable(classifier.lastError()));
        }
        run.seconds = double(timer.nsecsElapsed()) / 1e9;
        run.peakKb = statusKb("VmHWM:") - before;
        run.storeBytes = classifier.counts().storeBytes;
    }
    return run;
}

// One bogofilter process to score and one to train, as a mail filter runs it.
Run runBogofilter(const std::vector<Mail> &mails, const QString &program)
{
    QTemporaryDir dir;
    Run run;
    run.name = "bogofilter";
    auto call = [&](const QStringList &args, const QByteArray &input) {
        QProcess p;
        p.start(program, QStringList{QStringLiteral("-d"), dir.path()} + args);
        p.write(input);
        p.closeWriteChannel();
        p.waitForFinished(-1);
        return p.readAllStandardOutput();
    };
    QElapsedTimer timer;
    timer.start();
    for (const Mail &m : mails) {
        // "-T": one line, "S 0.999" (its class at its own cut-offs, its spamicity).
        const QByteArray out = call({QStringLiteral("-T")}, m.text).trimmed();
        run.scores.push_back(out.mid(2).toDouble());
        if (out.startsWith('S'))
            ++(m.spam ? run.ownSpam : run.ownHam);
        call({m.spam ? QStringLiteral("-s") : QStringLiteral("-n")}, m.text);
    }
    run.seconds = double(timer.nsecsElapsed()) / 1e9;
    // A child's own peak cannot be told from its fork of this process (which
    // holds the corpus): GNU time measures bogofilter alone, scoring the
    // largest messages against the full database after the run.
    const QString time = QStandardPaths::findExecutable(QStringLiteral("time"), {u"/usr/bin"_s});
    run.peakKb = -1;
    if (!time.isEmpty()) {
        std::vector<const Mail *> largest;
        for (const Mail &m : mails)
            largest.push_back(&m);
        std::sort(largest.begin(), largest.end(),
                  [](const Mail *a, const Mail *b) { return a->text.size() > b->text.size(); });
        largest.resize(std::min<size_t>(largest.size(), 10));
        for (const Mail *m : largest) {
            QProcess p;
            p.start(time, {u"-f"_s, u"%M"_s, program, u"-d"_s, dir.path(), u"-T"_s});
            p.write(m->text);
            p.closeWriteChannel();
            p.waitForFinished(-1);
            const QList<QByteArray> lines = p.readAllStandardError().trimmed().split('\n');
            run.peakKb = std::max(run.peakKb, lines.last().trimmed().toLongLong());
        }
    }
    run.storeBytes = folderBytes(dir.path());
    return run;
}

// 1 - area under the ROC curve, in percent: the chance that a ham message
// scores above a spam one (ties count half).
double oneMinusRoca(const std::vector<Mail> &mails, const std::vector<double> &scores)
{
    std::vector<std::pair<double, bool>> all;
    for (size_t i = 0; i < mails.size(); ++i)
        all.emplace_back(scores[i], mails[i].spam);
    std::sort(all.begin(), all.end());
    double wrong = 0, spam = 0, ham = 0; // spam: so far, all below this score
    for (size_t i = 0; i < all.size();) {
        size_t j = i;
        double tiedHam = 0, tiedSpam = 0;
        for (; j < all.size() && all[j].first == all[i].first; ++j)
            ++(all[j].second ? tiedSpam : tiedHam);
        // Ham at this score outranks every spam message below it, half the tied.
        wrong += tiedHam * spam + 0.5 * tiedHam * tiedSpam;
        spam += tiedSpam;
        ham += tiedHam;
        i = j;
    }
    return spam > 0 && ham > 0 ? 100.0 * wrong / (spam * ham) : 0.0;
}

// Spam caught at the lowest threshold that misfiles at most kHamShare of ham.
double caughtAtHamShare(const std::vector<Mail> &mails, const std::vector<double> &scores,
                        double *threshold)
{
    std::vector<double> ham;
    int spamCount = 0;
    for (size_t i = 0; i < mails.size(); ++i) {
        if (mails[i].spam)
            ++spamCount;
        else
            ham.push_back(scores[i]);
    }
    std::sort(ham.rbegin(), ham.rend());
    const size_t allowed = size_t(double(ham.size()) * kHamShare);
    const double t = allowed < ham.size() ? ham[allowed] : -1.0; // spam must score above it
    int caught = 0;
    for (size_t i = 0; i < mails.size(); ++i)
        caught += mails[i].spam && scores[i] > t ? 1 : 0;
    *threshold = t;
    return 100.0 * caught / std::max(1, spamCount);
}

void print(const std::vector<Mail> &mails, const Run &r)
{
    int spam = 0, ham = 0;
    for (const Mail &m : mails)
        ++(m.spam ? spam : ham);
    double t = 0;
    const double caught = caughtAtHamShare(mails, r.scores, &t);
    std::printf("%-10s own threshold: %6.2f %% spam caught, %5.2f %% ham misfiled (%d of %d)\n",
                r.name, 100.0 * r.ownSpam / spam, 100.0 * r.ownHam / ham, r.ownHam, ham);
    std::printf("%-10s at <= 0.1 %% ham misfiled: %6.2f %% spam caught (above %.6f)\n", r.name,
                caught, t);
    std::printf("%-10s 1-ROCA: %.4f %%\n", r.name, oneMinusRoca(mails, r.scores));
    if (r.scoreSeconds > 0)
        std::printf("%-10s scoring %.1f s, training %.1f s\n", r.name, r.scoreSeconds,
                    r.seconds - r.scoreSeconds);
    std::printf("%-10s %.0f messages/s scored and trained (%.1f s), peak memory %lld KiB, store "
                "%lld KiB\n",
                r.name, double(mails.size()) / r.seconds, r.seconds, r.peakKb, r.storeBytes / 1024);
}

// The same figures for the messages after the first `from` of the order: how
// the filter judges once it has learned, apart from its first lessons.
void printLater(const std::vector<Mail> &mails, const Run &r, size_t from)
{
    if (mails.size() <= from)
        return;
    const std::vector<Mail> later(mails.begin() + std::ptrdiff_t(from), mails.end());
    const std::vector<double> scores(r.scores.begin() + std::ptrdiff_t(from), r.scores.end());
    double t = 0;
    const double caught = caughtAtHamShare(later, scores, &t);
    std::printf("%-10s after the first %zu: 1-ROCA %.4f %%, %.2f %% spam caught at <= 0.1 %% ham\n",
                r.name, from, oneMinusRoca(later, scores), caught);
}

// Where the own threshold of a score of 0..100 should be: the lowest that
// misfiles at most kHamShare of ham.
void suggest(const std::vector<Mail> &mails, const Run &r)
{
    int ham = 0;
    for (const Mail &m : mails)
        ham += m.spam ? 0 : 1;
    for (int t = 1; t <= 100; ++t) {
        int misfiled = 0, caught = 0;
        for (size_t i = 0; i < mails.size(); ++i) {
            const int score = std::clamp(int(r.scores[i] * 100.0), 0, 100);
            if (score >= t)
                ++(mails[i].spam ? caught : misfiled);
        }
        if (misfiled <= int(double(ham) * kHamShare)) {
            std::printf("Quorvel    lowest spam threshold misfiling <= 0.1 %% of ham: %d "
                        "(%d ham misfiled)\n",
                        t, misfiled);
            return;
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        std::fprintf(
            stderr, "usage: bench_classifier CORPUS_DATA_DIR [--seed N] "
                    "[--no-bogofilter] [--rate R] [--margin M] [--step-decay D] [--max-features N] "
                    "[--fold-mb N]\n");
        return 2;
    }
    const QString corpus = args.takeFirst();
    quint64 seed = 1;
    bool bogofilter = true;
    Classifier::Options options;
    while (!args.isEmpty()) {
        const QString a = args.takeFirst();
        const QString v =
            a.startsWith(QLatin1String("--no-")) || args.isEmpty() ? QString() : args.takeFirst();
        if (a == QLatin1String("--seed"))
            seed = v.toULongLong();
        else if (a == QLatin1String("--no-bogofilter"))
            bogofilter = false;
        else if (a == QLatin1String("--rate"))
            options.rate = v.toDouble();
        else if (a == QLatin1String("--margin"))
            options.margin = v.toDouble();
        else if (a == QLatin1String("--step-decay"))
            options.stepDecay = v.toDouble();
        else if (a == QLatin1String("--fold-mb"))
            options.foldBytes = v.toLongLong() * 1024 * 1024;
        else if (a == QLatin1String("--max-features"))
            options.maxFeatures = v.toLongLong();
    }
    std::vector<Mail> mails = loadCorpus(corpus);
    if (mails.empty()) {
        std::fprintf(stderr, "no messages (*.txt) under %s\n", qPrintable(corpus));
        return 1;
    }
    shuffle(mails, seed);
    int spam = 0;
    for (const Mail &m : mails)
        spam += m.spam ? 1 : 0;
    std::printf("%zu messages (%d spam, %zu ham), seed %llu; Quorvel rate %g, margin %g, "
                "step decay %g, at most %lld features\n",
                mails.size(), spam, mails.size() - size_t(spam), seed, options.rate, options.margin,
                options.stepDecay, options.maxFeatures);
    {
        // The tokeniser alone, for the breakdown of the time.
        QElapsedTimer timer;
        timer.start();
        qint64 features = 0;
        for (const Mail &m : mails)
            features += qint64(Tokenizer::features(Tokenizer::tokens(m.text)).size());
        const double s = double(timer.nsecsElapsed()) / 1e9;
        std::printf("Quorvel    tokeniser alone: %.0f messages/s, %lld features a message\n",
                    double(mails.size()) / s, features / qint64(mails.size()));
    }
    const Run q = runQuorvel(mails, options);
    print(mails, q);
    printLater(mails, q, kLaterFrom);
    if (qEnvironmentVariableIsSet("BENCH_WORST")) {
        std::vector<size_t> order(mails.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            return (mails[a].spam ? 1 - q.scores[a] : q.scores[a]) >
                   (mails[b].spam ? 1 - q.scores[b] : q.scores[b]);
        });
        for (size_t i = 0; i < 16; ++i)
            std::printf("worst %s %.4f %s\n", mails[order[i]].spam ? "spam" : "ham ",
                        q.scores[order[i]], qPrintable(mails[order[i]].path));
    }
    suggest(mails, q);
    if (!bogofilter)
        return 0;
    const QString program = QStandardPaths::findExecutable(QStringLiteral("bogofilter"));
    if (program.isEmpty()) {
        std::fprintf(stderr, "bogofilter not found (scripts/deps.sh test installs it)\n");
        return 1;
    }
    const Run b = runBogofilter(mails, program);
    print(mails, b);
    printLater(mails, b, kLaterFrom);
    int bSpam = 0, bHam = 0;
    for (size_t i = 0; i < mails.size(); ++i) {
        if (b.scores[i] >= 0.5)
            ++(mails[i].spam ? bSpam : bHam);
    }
    std::printf("bogofilter at 0.5: %.2f %% spam caught, %.2f %% ham misfiled\n",
                100.0 * bSpam / spam, 100.0 * bHam / double(mails.size() - size_t(spam)));
    double tq = 0, tb = 0;
    const double rq = oneMinusRoca(mails, q.scores), rb = oneMinusRoca(mails, b.scores);
    std::printf("ratios Quorvel/bogofilter: 1-ROCA %.2f, spam caught at <= 0.1 %% ham %.3f, "
                "speed %.1f, peak memory %.2f, store %.2f\n",
                rb > 0 ? rq / rb : 0.0,
                caughtAtHamShare(mails, q.scores, &tq) / caughtAtHamShare(mails, b.scores, &tb),
                b.seconds / q.seconds, double(q.peakKb) / double(std::max<qint64>(1, b.peakKb)),
                double(q.storeBytes) / double(std::max<qint64>(1, b.storeBytes)));
    return 0;
}
