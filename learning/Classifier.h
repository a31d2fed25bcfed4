// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The learning spam filter: online logistic regression over hashed words and
// orthogonal sparse bigrams (the method that led the TREC spam tracks), with
// its store. score() may run on any number of threads at once while another
// thread trains; training steps run one at a time.
//
// A message is trained under an identity the caller chooses (messageId() of
// its text, say): training it again the same way changes nothing, the other
// way first undoes the earlier step, and untrain() undoes it.
#include "LearningStore.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>

struct Verdict
{
    int score = 0;          // 0 (surely ham) .. 100 (surely spam)
    double probability = 0; // the same, unrounded
    int tokens = 0;         // how many tokens the message was judged by
    bool scored = false;    // false when the store is unavailable
};

struct Thresholds
{
    // Chosen on the public SpamAssassin corpus so that at most 0.1 % of ham
    // scores at or above spam (see the README).
    int unsure = 50;
    int spam = 90;
    enum class Class
    {
        Ham,
        Unsure,
        Spam,
    };
    Class classify(int score) const
    {
        return score >= spam ? Class::Spam : score >= unsure ? Class::Unsure : Class::Ham;
    }
};

class Classifier
{
public:
    using Label = LearningStore::Label;
    using State = LearningStore::State;
    enum class Result
    {
        Trained,        // the step was taken (an earlier opposite one undone)
        AlreadyTrained, // the message was already trained this way
        NotTrained,     // untrain() of a message that was never trained
        Failed,         // the store refused: see lastError()
    };
    struct Options
    {
        // The home directory's DB/ folder.
        QString folder;
        // Features kept at most; past it the rarest and oldest fifth goes.
        // Each costs about 50 bytes on disk and 30 in memory.
        qint64 maxFeatures = 1'000'000;
        // Training steps written before they are folded into the feature
        // table: a larger batch writes each page of it less often.
        qint64 foldBytes = 16 * 1024 * 1024;
        // Step size of one training step for each feature of the message.
        // Rate and margin were chosen on the benchmark (see the README).
        double rate = 0.03;
        // A message already judged right by more than this (as a log-odds
        // margin) teaches nothing new and changes no weight.
        double margin = 3.0;
        // Per-feature step sizes: a feature in n earlier steps takes
        // 1 / sqrt(1 + stepDecay * n) of a step, so a new word learns at once
        // while a common one settles (0: every feature the same step).
        double stepDecay = 0.1;
        // Where the one line goes that says the store could not be used.
        std::function<void(const QByteArray &)> log;
    };
    struct Counts
    {
        qint64 spam = 0;     // messages trained as spam
        qint64 ham = 0;      // and as ham
        qint64 features = 0; // features learned
        qint64 storeBytes = 0;
    };

    explicit Classifier(Options options);
    Classifier(const Classifier &) = delete;
    Classifier &operator=(const Classifier &) = delete;

    // An identity for a message: the MD5 of its text without the marks this
    // system or another filter added to its header.
    static QByteArray messageId(QByteArrayView text);

    State state() const;
    // Why the store is read-only or unavailable; empty when it is ready.
    QString stateText() const;

    Verdict score(QByteArrayView message) const;
    Result train(QByteArrayView id, QByteArrayView message, Label label);
    Result untrain(QByteArrayView id, QByteArrayView message);
    Counts counts() const;
    QString lastError() const;
    // Forgets everything learned: a new, empty store (a copy moved aside
    // before stays where it is).
    bool reset();

private:
    double sum(const std::vector<std::uint64_t> &features) const;
    // The share of a step taken by a feature in `steps` earlier steps.
    double stepShare(qint32 steps) const;
    void report(const QString &text);
    // The parts of a training step, taken by the trainer holding m_trainMutex.
    struct Step;
    void readWeights(Step &step) const;
    void undoStep(Step &step, const LearningStore::Message &old) const;
    double takeStep(Step &step, Label label) const;
    Result commit(QByteArrayView id, const QList<LearningStore::FeatureChange> &written,
                  const QList<LearningStore::Weight> &learned,
                  std::optional<LearningStore::Message> message);
    // Folds the written steps into the feature table when enough are
    // waiting, and prunes when there are too many features.
    void foldIfDue();

    const Options m_options;
    // Serialises training, reset and every use of the store.
    mutable std::mutex m_trainMutex;
    LearningStore m_store;
    QString m_lastError;
    // Guards m_weights and m_state: shared while scoring, exclusive while a
    // committed step is applied. Only a trainer, holding m_trainMutex, writes.
    mutable std::shared_mutex m_weightsLock;
    LearningStore::Weights m_weights;
    State m_state = State::Closed;
    QString m_stateText;
};
