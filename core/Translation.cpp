#include "Translation.h"

#include <memory>
#include <mutex>

namespace {

std::mutex g_mutex;
std::shared_ptr<const Translation> g_translation;

} // namespace

QString Tr(const char *area, const QString &text)
{
    std::shared_ptr<const Translation> t;
    {
        std::lock_guard lock(g_mutex);
        t = g_translation;
    }
    if (!t || !*t)
        return text;
    return (*t)(QString::fromLatin1(area), text);
}

void SetTranslation(Translation translation)
{
    auto next = translation ? std::make_shared<const Translation>(std::move(translation))
                            : std::shared_ptr<const Translation>();
    std::lock_guard lock(g_mutex);
    g_translation = std::move(next);
}
