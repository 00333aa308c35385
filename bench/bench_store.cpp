// How long a large book list takes to reach the view: the core's answer for
// 50,000 books (rows as the book-list call writes them) is parsed into records
// and the model is reset, once directly and once through a whole store load
// over the stand-in core. The floor is Qt's JSON parser reading the same text.

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "AllocatorTuning.h"
#include "BookModel.h"
#include "LorvaneStore.h"
#include "ResultRecords.h"
#include "bench_scratch.h"
#include "fake_core.h"

namespace {

constexpr int BookCount = 50000;
constexpr int Runs = 7;

// One row in the core's form: members sorted by key, compact.
std::string listRow(int i)
{
    const std::string n = std::to_string(i);
    std::string row;
    row += R"({"author":"Author )" + std::to_string(i % 1700) + R"(, Given",)";
    row += R"("cover_hash":null,"has_cover":)" + std::string(i % 9 ? "true" : "false") + ",";
    row += R"("id":)" + n + ",";
    row += R"("path":"/srv/library/Author )" + std::to_string(i % 1700) + "/Book Title " + n + " (" + n + ")\",";
    if (i % 4 == 0)
        row += R"("series":"Series )" + std::to_string(i % 300) + R"(","series_index":)" + std::to_string(i % 12 + 1)
               + ",";
    else
        row += R"("series":null,"series_index":1.0,)";
    row += R"("tags":["Fiction","Tag )" + std::to_string(i % 40) + R"("],)";
    row += R"("title":"Book Title )" + n + R"("})";
    return row;
}

std::string payload()
{
    std::string text = "[";
    for (int i = 1; i <= BookCount; ++i) {
        if (i > 1)
            text += ',';
        text += listRow(i);
    }
    return text + "]";
}

double medianMs(const std::function<void()>& run)
{
    std::vector<double> times;
    for (int i = 0; i < Runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        run();
        times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    // The allocator as the program sets it.
    tuneAllocator();
    // Settings, cover folder and trace go to a scratch folder, never the user's.
    QTemporaryDir scratch;
    useScratchFolders(scratch.path());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    const std::string rows = payload();
    const QString rowsText = QString::fromStdString(rows);
    std::printf("payload: %d books, %.1f MiB of JSON\n", BookCount, static_cast<double>(rows.size()) / (1 << 20));

    const double floor = medianMs([&] { (void)QJsonDocument::fromJson(rowsText.toUtf8()); });

    BookModel model;
    const double direct = medianMs([&] {
        const QJsonDocument document = QJsonDocument::fromJson(rowsText.toUtf8());
        model.setBooks(bookItemsFromJson(document.array()));
    });
    if (model.rowCount() != BookCount) {
        std::fprintf(stderr, "model holds %d rows\n", model.rowCount());
        return 1;
    }

    fakecore::setAnswer("lorvane_books", R"({"ok":)" + rows + "}");
    LorvaneStore store;
    const double load = medianMs([&] {
        QEventLoop loop;
        QObject::connect(&store, &LorvaneStore::loadingChanged, &loop, [&loop](bool loading) {
            if (!loading)
                loop.quit();
        });
        store.reload();
        loop.exec();
    });
    if (store.model()->rowCount() != BookCount) {
        std::fprintf(stderr, "store shows %d rows\n", store.model()->rowCount());
        return 1;
    }

    std::printf("median of %d runs\n", Runs);
    std::printf("floor   QJsonDocument::fromJson of the rows        %8.1f ms\n", floor);
    std::printf("parse   rows -> BookItem records -> model reset     %8.1f ms  (%.2fx floor)\n", direct,
                direct / floor);
    std::printf("load    store reload over the stand-in core         %8.1f ms  (%.2fx floor)\n", load, load / floor);
    return 0;
}
