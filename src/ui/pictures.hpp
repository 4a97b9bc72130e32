// Pictures decoded ahead, on a thread of their own, while the window builds
// what comes before them (its first font, its menus); each is waited for
// only when it is used.
#pragma once

#include <QImage>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <future>
#include <thread>
#include <vector>

namespace ui {

class PictureReader {
public:
    // Starts decoding the images at these paths (resources or files), in order.
    explicit PictureReader(const QStringList& paths);
    ~PictureReader();
    PictureReader(const PictureReader&) = delete;
    PictureReader& operator=(const PictureReader&) = delete;

    // The picture at `path`, as QPixmap(path) reads it: waits for it when it
    // was asked for ahead and is not decoded yet, reads it now otherwise. A
    // path that holds no image gives a null pixmap.
    QPixmap pixmap(const QString& path);

private:
    QStringList paths_;
    std::vector<std::promise<QImage>> decoded_;
    std::vector<std::future<QImage>> results_;
    std::thread thread_;
};

}  // namespace ui
