// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The learning filter's store: one SQLite file, "Learning.sqlite", in the
// folder the caller names. A training step touches a thousand or more features
// whose keys are hashes, so each would land on its own page of the table: a
// step is therefore written as one record of its changes ("steps"), and many
// steps are folded into the feature table together, each page once. Opening
// reads the table and then the steps not folded yet. WAL journal with synchronous=NORMAL: a
// committed training step survives the process being killed at any moment (only a power loss may
// take the last steps back, never tear the file). The file is owner-only; a file that fails to open
// or check is renamed aside and never written over. Not thread-safe: the Classifier serialises its
// use.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

struct sqlite3;
struct sqlite3_stmt;

class LearningStore
{
public:
    enum class State
    {
        Closed,
        Ready,
        ReadOnly,    // scored from, never trained: the file or folder is not writable
        Unavailable, // damaged (and moved aside), made by a newer version, or unreadable
    };
    enum class Label
    {
        Ham = 0,
        Spam = 1,
    };
    struct Message
    {
        Label label = Label::Ham;
        // The step it took: each feature's weight moved by this times the
        // feature's share (Classifier's stepShare()).
        double delta = 0;
    };
    struct Counters
    {
        qint64 spam = 0; // messages trained as spam
        qint64 ham = 0;
        qint64 step = 0; // training steps so far: the age of a feature
    };
    // One feature's change in a step: its new weight, and how its spam and ham
    // counts move (+1 trained, -1 untrained).
    struct FeatureChange
    {
        std::uint64_t hash = 0;
        float weight = 0;
        int spam = 0;
        int ham = 0;
    };

    // A feature as it is held in memory: its weight and how many training
    // steps it is in (its spam and ham counts together).
    struct Weight
    {
        float weight = 0;
        qint32 steps = 0;
    };
    using Weights = QHash<std::uint64_t, Weight>;

    static constexpr const char *kFileName = "Learning.sqlite";

    LearningStore() = default;
    ~LearningStore();
    LearningStore(const LearningStore &) = delete;
    LearningStore &operator=(const LearningStore &) = delete;

    // Opens (or creates) the store in folder and loads every weight. The text
    // says why when the state is not Ready; a damaged file is moved aside.
    State open(const QString &folder, Weights &weights, QString &why);
    void close();
    // Closes and deletes the store (an aside copy stays), then opens a new one.
    State reset(const QString &folder, QString &why);
    State state() const { return m_state; }
    QString path() const { return m_path; }

    const Counters &counters() const { return m_counters; }
    qint64 fileSize() const;
    std::optional<Message> message(QByteArrayView id);

    // One training step, in one transaction: the feature changes and the
    // message record (put, or removed when message is empty). False, with
    // nothing changed, when the store refuses.
    bool commitStep(const QList<FeatureChange> &changes, QByteArrayView id,
                    std::optional<Message> message, QString &why);
    // Bytes of steps written since the last fold.
    qint64 pendingBytes() const { return m_pendingBytes; }
    // In one transaction: every step written so far into the feature table,
    // then `prune` features removed, rarest and oldest first (their hashes
    // are appended to pruned).
    bool fold(int prune, QList<std::uint64_t> &pruned, QString &why);

private:
    State fail(State state, const QString &why, QString &out);
    State moveAside(const QString &why, QString &out);
    bool exec(const char *sql);
    bool prepare();
    bool claimFile(const QByteArray &path, bool &created, QString &why);
    int openConnection(const QByteArray &path, bool writable);
    bool configure(bool writable);
    State refuseOpen(int rc, QString &why);
    bool checkAndLoad(Weights &weights, QString &why);
    bool unreadable(int rc, QString &why);
    bool checkIdentity(QString &why);
    bool checkIntegrity(QString &why);
    bool loadCounters(QString &why);
    bool loadFeatures(Weights &weights, QString &why);
    bool loadSteps(Weights &weights, QString &why);
    QString lastError() const;

    sqlite3 *m_db = nullptr;
    State m_state = State::Closed;
    QString m_path;
    Counters m_counters;
    qint64 m_pendingBytes = 0;
    sqlite3_stmt *m_upsert = nullptr;
    sqlite3_stmt *m_putStep = nullptr;
    sqlite3_stmt *m_putMessage = nullptr;
    sqlite3_stmt *m_dropMessage = nullptr;
    sqlite3_stmt *m_getMessage = nullptr;
    sqlite3_stmt *m_setCounter = nullptr;
    sqlite3_stmt *m_prune = nullptr;
};
