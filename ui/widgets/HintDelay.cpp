// SPDX-License-Identifier: GPL-3.0-or-later
#include "HintDelay.h"

#include <QApplication>
#include <QProxyStyle>

namespace {

// Sets the tool-tip delay through a proxy style that answers this one style hint itself and leaves
// the others to the style beneath. The first call installs the proxy; a later call that finds it
// in place only changes its number, so proxies do not pile up.
class HintDelayStyle : public QProxyStyle
{
public:
    // Over a new copy of the style in use, which the application then owns.
    HintDelayStyle(const QString &key, int ms) : QProxyStyle(key), m_ms(ms) {}
    void setDelay(int ms) { m_ms = ms; }

    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *data) const override
    {
        if (hint == SH_ToolTip_WakeUpDelay)
            return m_ms;
        return QProxyStyle::styleHint(hint, option, widget, data);
    }

private:
    int m_ms;
};

} // namespace

void SetApplicationHintDelay(int ms)
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    // The class has no Q_OBJECT, so dynamic_cast is used to recognise it.
    if (auto *style = dynamic_cast<HintDelayStyle *>(QApplication::style())) {
        style->setDelay(ms);
        return;
    }
    QApplication::setStyle(new HintDelayStyle(QApplication::style()->name(), ms));
}
