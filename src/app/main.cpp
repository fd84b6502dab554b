#include "core/fs/process.h"
#include "ui/application.h"
#include "ui/tform1.h"

#include <QIcon>

int main(int argc, char** argv)
{
    splitmere::PrepareProcess();
    splitmere::Application app(argc, argv);
    app.setWindowIcon(QIcon(QStringLiteral(":/splitmere-icon")));
    splitmere::TForm1 form(splitmere::FormSettings::fromSystem());
    form.show();
    return app.exec();
}
