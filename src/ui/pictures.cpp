#include "ui/pictures.hpp"

#include <QImageReader>
#include <exception>
#include <system_error>

namespace ui {

namespace {

QImage decode(const QString& path) {
    return QImageReader(path).read();  // as QPixmap's own loading reads it
}

}  // namespace

PictureReader::PictureReader(const QStringList& paths) : paths_(paths), decoded_(static_cast<std::size_t>(paths.size())) {
    for (auto& p : decoded_) results_.push_back(p.get_future());
    try {
        // Read only (at(), never the detaching operator[]): the window asks
        // for its pictures from this list while the thread runs.
        thread_ = std::thread([this] {
            for (qsizetype i = 0; i < paths_.size(); ++i) {
                auto& promise = decoded_[static_cast<std::size_t>(i)];
                try {
                    promise.set_value(decode(paths_.at(i)));
                } catch (...) {
                    promise.set_exception(std::current_exception());
                }
            }
        });
    } catch (const std::system_error&) {
        // No thread to be had: each is decoded when it is used.
        results_.clear();
    }
}

PictureReader::~PictureReader() {
    if (thread_.joinable()) thread_.join();
}

QPixmap PictureReader::pixmap(const QString& path) {
    const qsizetype i = paths_.indexOf(path);
    if (i >= 0 && static_cast<std::size_t>(i) < results_.size()) {
        auto& result = results_[static_cast<std::size_t>(i)];
        // Taken once; a second use reads it again.
        if (result.valid()) {
            try {
                return QPixmap::fromImage(result.get());
            } catch (const std::exception&) {
            }
        }
    }
    return QPixmap(path);
}

}  // namespace ui
