#pragma once

#include <QDialog>

// The compiled-in user guide in a text browser. Links are followed here
// rather than by the browser: "lorvane:close" closes the window, a link to
// another site opens in the user's web browser, and anything else (a place
// in the page, another compiled-in resource) is shown in the window.
class HelpDialog : public QDialog {
    Q_OBJECT

public:
    explicit HelpDialog(QWidget* parent = nullptr);
    ~HelpDialog() override;
};
