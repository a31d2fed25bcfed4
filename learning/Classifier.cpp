// SPDX-License-Identifier: GPL-3.0-or-later
#include "Classifier.h"

#include "SpamHeaders.h"
#include "Tokenizer.h"

#include <QCryptographicHash>

#include <algorithm>
#include <cmath>

namespace {

// The bias is the feature every message has; no word hashes to 0 (one in 2^64
// that does is left out).
constexpr std::uint64_t kBias = 0;
// Pruning takes the store this far below its limit, so that it runs once in
// many steps rather than at every one.
constexpr double kPruneTo = 0.8;

double sigmoid(double s)
{
    return 1.0 / (1.0 + std::exp(-s));
}

// A message's features as training takes them: the bias first, once.
std::vector<std::uint64_t> trainedFeatures(QByteArrayView message)
{
    std::vector<std::uint64_t> features = Tokenizer::features(Tokenizer::tokens(message));
    features.erase(std::remove(features.begin(), features.end(), kBias), features.end());
    features.insert(features.begin(), kBias);
    return features;
}

int tokenCount(const QList<QByteArray> &tokens)
{
    return int(std::count_if(tokens.begin(), tokens.end(),
                             [](const QByteArray &t) { return !t.isEmpty(); }));
}

} // namespace

Classifier::Classifier(Options options) : m_options(std::move(options))
{
    std::lock_guard train(m_trainMutex);
    LearningStore::Weights weights;
    QString why;
    const State state = m_store.open(m_options.folder, weights, why);
    {
        std::unique_lock lock(m_weightsLock);
        m_weights = std::move(weights);
        m_state = state;
        m_stateText = why;
    }
    if (state != State::Ready)
        report(why);
}

QByteArray Classifier::messageId(QByteArrayView text)
{
    // Without the marks: a message keeps its identity when it is marked or
    // its verdict is rewritten.
    return QCryptographicHash::hash(SpamHeaders::withoutOwnMarks(text), QCryptographicHash::Md5);
}

Classifier::State Classifier::state() const
{
    std::shared_lock lock(m_weightsLock);
    return m_state;
}

QString Classifier::stateText() const
{
    std::shared_lock lock(m_weightsLock);
    return m_stateText;
}

QString Classifier::lastError() const
{
    std::lock_guard train(m_trainMutex);
    return m_lastError;
}

void Classifier::report(const QString &text)
{
    if (m_options.log)
        m_options.log("Learning: " + text.toUtf8());
}

double Classifier::sum(const std::vector<std::uint64_t> &features) const
{
    double s = m_weights.value(kBias).weight;
    for (std::uint64_t f : features) {
        const auto it = m_weights.constFind(f);
        if (f != kBias && it != m_weights.constEnd())
            s += it->weight;
    }
    return s;
}

double Classifier::stepShare(qint32 steps) const
{
    return 1.0 / std::sqrt(1.0 + m_options.stepDecay * double(steps));
}

Verdict Classifier::score(QByteArrayView message) const
{
    const QList<QByteArray> tokens = Tokenizer::tokens(message);
    const std::vector<std::uint64_t> features = Tokenizer::features(tokens);
    std::shared_lock lock(m_weightsLock);
    if (m_state != State::Ready && m_state != State::ReadOnly)
        return {};
    Verdict v;
    v.probability = sigmoid(sum(features));
    v.score = std::clamp(int(v.probability * 100.0), 0, 100);
    v.tokens = tokenCount(tokens);
    v.scored = true;
    return v;
}

// One training step on a message's features, in their order: where each
// weight stands and what the step does to it.
struct Classifier::Step
{
    explicit Step(const std::vector<std::uint64_t> &features)
        : weight(features.size(), 0.0f), steps(features.size(), 0), known(features.size(), 0),
          changes(features.size()), touched(features.size(), 0)
    {
        for (size_t i = 0; i < features.size(); ++i)
            changes[i].hash = features[i];
    }

    std::vector<float> weight;
    std::vector<qint32> steps;
    std::vector<char> known; // learned before this step
    std::vector<LearningStore::FeatureChange> changes;
    std::vector<char> touched; // changed by this step: written
};

Classifier::Result Classifier::train(QByteArrayView id, QByteArrayView message, Label label)
{
    const std::vector<std::uint64_t> features = trainedFeatures(message);

    std::lock_guard train(m_trainMutex);
    if (m_store.state() != State::Ready) {
        m_lastError = m_stateText;
        return Result::Failed;
    }
    const std::optional<LearningStore::Message> old = m_store.message(id);
    if (old && old->label == label)
        return Result::AlreadyTrained;

    Step step(features);
    readWeights(step);
    if (old && old->delta != 0)
        undoStep(step, *old);
    const double delta = takeStep(step, label);
    QList<LearningStore::FeatureChange> written;
    QList<LearningStore::Weight> learned;
    for (size_t i = 0; i < features.size(); ++i) {
        if (!step.touched[i])
            continue;
        step.changes[i].weight = step.weight[i];
        written.append(step.changes[i]);
        learned.append(LearningStore::Weight{step.weight[i], step.steps[i]});
    }
    return commit(id, written, learned, LearningStore::Message{label, delta});
}

void Classifier::readWeights(Step &step) const
{
    // Only the training thread writes the weights, so it reads them without
    // the lock.
    for (size_t i = 0; i < step.changes.size(); ++i) {
        const auto it = m_weights.constFind(step.changes[i].hash);
        if (it != m_weights.constEnd()) {
            step.weight[i] = it->weight;
            step.steps[i] = it->steps;
            step.known[i] = 1;
        }
    }
}

// Undoes the opposite step first: each feature it reached (a pruned one is
// gone with what it had learned).
void Classifier::undoStep(Step &step, const LearningStore::Message &old) const
{
    for (size_t i = 0; i < step.changes.size(); ++i) {
        if (!step.known[i])
            continue;
        // Its share as it was then, when no step since reached it.
        step.steps[i] = std::max(0, step.steps[i] - 1);
        step.weight[i] -= float(old.delta * stepShare(step.steps[i]));
        --(old.label == Label::Spam ? step.changes[i].spam : step.changes[i].ham);
        step.touched[i] = 1;
    }
}

// The step itself, unless the message is judged right by the margin already;
// its size.
double Classifier::takeStep(Step &step, Label label) const
{
    double s = 0;
    for (float w : step.weight)
        s += w;
    const double y = label == Label::Spam ? 1.0 : 0.0;
    const double side = label == Label::Spam ? s : -s;
    const double delta = side < m_options.margin ? m_options.rate * (y - sigmoid(s)) : 0.0;
    if (delta == 0)
        return delta;
    for (size_t i = 0; i < step.changes.size(); ++i) {
        step.weight[i] += float(delta * stepShare(step.steps[i]));
        ++step.steps[i];
        ++(label == Label::Spam ? step.changes[i].spam : step.changes[i].ham);
        step.touched[i] = 1;
    }
    return delta;
}

// Writes a step and, once the store has it, lets scoring see its weights.
Classifier::Result Classifier::commit(QByteArrayView id,
                                      const QList<LearningStore::FeatureChange> &written,
                                      const QList<LearningStore::Weight> &learned,
                                      std::optional<LearningStore::Message> message)
{
    QString why;
    if (!m_store.commitStep(written, id, message, why)) {
        m_lastError = why;
        return Result::Failed;
    }
    {
        std::unique_lock lock(m_weightsLock);
        for (qsizetype i = 0; i < written.size(); ++i)
            m_weights.insert(written[i].hash, learned[i]);
    }
    foldIfDue();
    return Result::Trained;
}

Classifier::Result Classifier::untrain(QByteArrayView id, QByteArrayView message)
{
    const std::vector<std::uint64_t> features = trainedFeatures(message);

    std::lock_guard train(m_trainMutex);
    if (m_store.state() != State::Ready) {
        m_lastError = m_stateText;
        return Result::Failed;
    }
    const std::optional<LearningStore::Message> old = m_store.message(id);
    if (!old)
        return Result::NotTrained;
    QList<LearningStore::FeatureChange> written;
    QList<LearningStore::Weight> learned;
    if (old->delta != 0) {
        for (std::uint64_t f : features) {
            const auto it = m_weights.constFind(f);
            if (it == m_weights.constEnd())
                continue;
            const qint32 steps = std::max(0, it->steps - 1);
            LearningStore::FeatureChange c;
            c.hash = f;
            c.weight = it->weight - float(old->delta * stepShare(steps));
            --(old->label == Label::Spam ? c.spam : c.ham);
            written.append(c);
            learned.append(LearningStore::Weight{c.weight, steps});
        }
    }
    return commit(id, written, learned, std::nullopt);
}

void Classifier::foldIfDue()
{
    const qint64 size = m_weights.size();
    const bool over = size > m_options.maxFeatures;
    if (!over && m_store.pendingBytes() < m_options.foldBytes)
        return;
    const int prune = over ? int(size - qint64(double(m_options.maxFeatures) * kPruneTo)) : 0;
    QList<std::uint64_t> pruned;
    QString why;
    // A failed fold loses nothing: the steps stay and are folded next time.
    if (!m_store.fold(prune, pruned, why)) {
        m_lastError = why;
        return;
    }
    std::unique_lock lock(m_weightsLock);
    for (std::uint64_t h : pruned)
        m_weights.remove(h);
}

Classifier::Counts Classifier::counts() const
{
    std::lock_guard train(m_trainMutex);
    Counts c;
    c.spam = m_store.counters().spam;
    c.ham = m_store.counters().ham;
    c.features = m_weights.size();
    c.storeBytes = m_store.fileSize();
    return c;
}

bool Classifier::reset()
{
    std::lock_guard train(m_trainMutex);
    QString why;
    const State state = m_store.reset(m_options.folder, why);
    {
        std::unique_lock lock(m_weightsLock);
        m_weights.clear();
        m_state = state;
        m_stateText = why;
    }
    if (state != State::Ready) {
        m_lastError = why;
        report(why);
    }
    return state == State::Ready;
}
