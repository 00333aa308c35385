#pragma once

#include <QDialog>
#include <QString>

#include "ResultRecords.h"

class LorvaneStore;
class QLabel;
class QPixmap;

// One book's details beside its cover, with "Read on Kobo". While open it
// shows the store's device messages in its status line and closes itself
// when a device action reports success.
class BookInfoDialog : public QDialog {
    Q_OBJECT

public:
    BookInfoDialog(const BookItem& book, const DetailItem& detail, LorvaneStore* store, QWidget* parent = nullptr);
    ~BookInfoDialog() override;

    // The grid's cover of the book, scaled to fit the cover area; a null
    // pixmap leaves "No cover".
    void setCover(const QPixmap& pixmap);

private slots:
    void onRead();
    void onKoboStatus(const QString& text, bool kobo, bool ok);

private:
    BookItem book;
    LorvaneStore* store = nullptr;
    QLabel* coverLabel = nullptr;
    QLabel* statusLabel = nullptr;
};
