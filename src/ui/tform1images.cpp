// SPDX-License-Identifier: GPL-3.0-or-later
// File > Write disc images: the window's part of writing each volume as a disc image.
#include "ui/tform1.h"

#include "ui/application.h"

#include <QFile>
#include <QLineEdit>

namespace splitmere {

void TForm1::writeDiscImages()
{
    if (busy())
        return;
    if (m_surveyedRoot.empty()) {
        m_messages->show(QStringLiteral("Choose the source folder first: the images are made "
                                        "from its plan."));
        return;
    }
    if (!m_chooser->execute() || m_chooser->fileName().isEmpty())
        return;
    const QString folder = m_chooser->fileName();
    Edit2->setText(folder);
    // The table shows the plan for images (counted as they are laid out, each with its manifest)
    // while they are written.
    m_writeImages = true;
    copyInto(folder, {});
}

void TForm1::chooseImageLabel()
{
    const std::optional<QString> label = m_asker->ask(
        QStringLiteral("The images' volume id (each image adds _1, _2, ... when there are "
                       "several). Empty: DIRECTORY_1, DIRECTORY_2, ..."),
        m_imageLabel);
    if (label)
        m_imageLabel = label->trimmed();
}

void TForm1::imagesDone(std::exception_ptr error)
{
    m_writeImages = false;
    if (m_closing)
        return;
    lockControls(false);
    fitTableColumns();
    if (const ImageRunResult* result = m_imageRun->result())
        if (const QString text = ImageEndText(*result); !text.isEmpty())
            m_messages->show(text);
    emit copyFinished();
    if (error)
        RunGuarded([&] { std::rethrow_exception(error); });
}

} // namespace splitmere
