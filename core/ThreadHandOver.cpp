// SPDX-License-Identifier: GPL-3.0-or-later
#include "ThreadHandOver.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <mutex>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void *addr);
extern "C" void __tsan_release(void *addr);
#define QV_TSAN_ACQUIRE(a) __tsan_acquire(a)
#define QV_TSAN_RELEASE(a) __tsan_release(a)
#else
#define QV_TSAN_ACQUIRE(a) ((void)(a))
#define QV_TSAN_RELEASE(a) ((void)(a))
#endif

namespace {

struct Wait
{
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
};

QEvent::Type eventType()
{
    static const auto type = QEvent::Type(QEvent::registerEventType());
    return type;
}

class HandOverEvent : public QEvent
{
public:
    HandOverEvent(const std::function<void()> &function, Wait &wait)
        : QEvent(eventType()), m_function(function), m_wait(wait)
    {
    }

    void run()
    {
        // The worker holds the lock until it waits, after posting: taking it
        // first orders the posting itself before the function. Notified under
        // the lock: the worker cannot leave (and destroy its wait) before this
        // thread is done with it.
        std::lock_guard lock(m_wait.mutex);
        m_function();
        m_wait.finished = true;
        m_wait.done.notify_one();
    }

private:
    const std::function<void()> &m_function;
    Wait &m_wait;
};

class Receiver : public QObject
{
public:
    bool event(QEvent *e) override
    {
        QV_TSAN_ACQUIRE(e); // before even its type is read
        if (e->type() != eventType())
            return QObject::event(e);
        static_cast<HandOverEvent *>(e)->run();
        return true;
    }
};

std::atomic<Receiver *> g_receiver{nullptr};

} // namespace

namespace ThreadHandOver {

void install()
{
    if (g_receiver.load())
        return;
    auto *receiver = new Receiver; // lives as long as the process
    if (QCoreApplication *app = QCoreApplication::instance())
        receiver->moveToThread(app->thread());
    Receiver *expected = nullptr;
    if (!g_receiver.compare_exchange_strong(expected, receiver))
        delete receiver;
}

void runAndWait(const std::function<void()> &function)
{
    Receiver *receiver = g_receiver.load();
    Q_ASSERT(receiver && QThread::currentThread() != receiver->thread());
    Wait wait;
    std::unique_lock lock(wait.mutex);
    auto *e = new HandOverEvent(function, wait);
    QV_TSAN_RELEASE(e); // the event as made here, read before the lock is taken
    QCoreApplication::postEvent(receiver, e);
    wait.done.wait(lock, [&wait] { return wait.finished; });
}

void serve()
{
    if (Receiver *receiver = g_receiver.load())
        QCoreApplication::sendPostedEvents(receiver, eventType());
}

} // namespace ThreadHandOver
