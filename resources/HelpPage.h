#pragma once

#include <QString>
#include <QUrl>

namespace lorvane {

// The compiled-in help page, "qrc:/lorvane/help.html".
QUrl helpPageUrl();

// The help page's HTML. Its style sheet ends with the dark colours inside a
// "prefers-color-scheme: dark" media rule, which web browsers honour but
// Qt's rich text does not (Qt stops reading the sheet at the media rule, so
// the page shows light). With dark set the dark rules are put in force
// unconditionally. To show the page dark in a QTextBrowser:
//
//     browser->setSource(lorvane::helpPageUrl());
//     if (dark)
//         browser->setHtml(lorvane::helpHtml(true));
//
// setHtml keeps the browser's source, so the page's relative links and its
// picture still resolve against the resource folder.
QString helpHtml(bool dark);

} // namespace lorvane
