#pragma once

#include <QDialog>

// The about box: name, version, the maker's home page, a donation button
// and "Check for Updates", which starts a check of its own every time it is
// pressed. The checks belong to the box, so an answer that comes after the
// box closed is dropped.
class AboutDialog : public QDialog {
    Q_OBJECT

public:
    explicit AboutDialog(QWidget* parent = nullptr);
    ~AboutDialog() override;
};
