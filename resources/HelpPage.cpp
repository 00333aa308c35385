#include "HelpPage.h"

#include <QFile>

#include "LorvaneResources.h"

namespace lorvane {

namespace {

const QLatin1String DarkRule("@media (prefers-color-scheme: dark)");

struct DarkBlock {
    qsizetype ruleStart = -1; // where "@media" begins
    qsizetype bodyStart = -1; // just after its "{"
    qsizetype bodyEnd = -1;   // at its closing "}"
};

DarkBlock findDarkBlock(const QString& html)
{
    DarkBlock block;
    const qsizetype rule = html.indexOf(DarkRule);
    if (rule < 0)
        return block;
    const qsizetype open = html.indexOf(QLatin1Char('{'), rule);
    if (open < 0)
        return block;
    int depth = 0;
    for (qsizetype i = open; i < html.size(); ++i) {
        if (html.at(i) == QLatin1Char('{')) {
            ++depth;
        } else if (html.at(i) == QLatin1Char('}') && --depth == 0) {
            block.ruleStart = rule;
            block.bodyStart = open + 1;
            block.bodyEnd = i;
            break;
        }
    }
    return block;
}

} // namespace

QUrl helpPageUrl()
{
    return QUrl(QStringLiteral("qrc:/lorvane/help.html"));
}

QString helpHtml(bool dark)
{
    registerResources();
    QFile file(QStringLiteral(":/lorvane/help.html"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QString html = QString::fromUtf8(file.readAll());

    const DarkBlock block = findDarkBlock(html);
    if (block.ruleStart < 0)
        return html;
    // Light: drop the dark rules. Dark: keep them without their condition;
    // they come last in the sheet, so they override the light colours.
    const QString replacement = dark ? html.mid(block.bodyStart, block.bodyEnd - block.bodyStart) : QString();
    html.replace(block.ruleStart, block.bodyEnd + 1 - block.ruleStart, replacement);
    return html;
}

} // namespace lorvane
