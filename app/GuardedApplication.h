// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The application object whose event delivery catches what a handler throws.
// An exception that reached Qt's event loop would end the process; here the
// user is told (a box, or the log without windows), the Connector log keeps
// it, and the program goes on with the next event.
#include <QObject>
#include <exception>

class Logs;
class QEvent;

namespace EventGuard {
// Tells the log and, on the main thread, the user about an exception a
// handler let escape; what is null when it was no std::exception.
void report(const char *what);
// The logs report() writes to: the running engine's, while it runs (any
// thread may report). Null: standard error, as the application object is
// made before the engine and outlives it.
void setLog(Logs *logs);
} // namespace EventGuard

template <class Application> class GuardedApplication : public Application
{
public:
    using Application::Application;

    bool notify(QObject *receiver, QEvent *event) override
    {
        try {
            return Application::notify(receiver, event);
        } catch (const std::exception &e) {
            EventGuard::report(e.what());
        } catch (...) {
            EventGuard::report(nullptr);
        }
        return false;
    }
};
