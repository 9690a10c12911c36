#include "resources/resources.h"

#include <QIcon>

#include <mutex>

static void RegisterData()
{
    // The data lives in a static library, so nothing else would pull its initialiser in.
    Q_INIT_RESOURCE(resources);
}

namespace resources {

void Init()
{
    static std::once_flag once;
    std::call_once(once, RegisterData);
}

QString Path(int id)
{
    switch (id) {
    case IconApp: return QStringLiteral(":/brisko/128-32.png");
    case BitmapRed: return QStringLiteral(":/brisko/129.bmp");
    case BitmapGreen: return QStringLiteral(":/brisko/130.bmp");
    default: return {};
    }
}

QIcon AppIcon()
{
    Init();
    QIcon icon;
    for (int size : {16, 32, 48, 64, 256})
        icon.addFile(QStringLiteral(":/brisko/128-%1.png").arg(size), QSize(size, size));
    return icon;
}

} // namespace resources
