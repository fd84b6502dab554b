// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/aboutdialog.h"

#include "version.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QVBoxLayout>

namespace splitmere {

// Builds the whole About window once, in its constructor: the labels the class hands out are made
// first, then placed beside the icon and above an OK button that closes the dialog. The credit
// name is the only text passed in. The widgets belong to the dialog, so Qt deletes them with it.
AboutDialog::AboutDialog(const QString& creditName, QWidget* parent)
    : QDialog(parent)
    , m_name(new QLabel(QStringLiteral("Splitmere"), this))
    , m_version(new QLabel(QStringLiteral("Version %1").arg(QLatin1StringView(Version)), this))
    , m_credit(new QLabel(QStringLiteral("By %1").arg(creditName), this))
    , m_licence(new QLabel(
          QStringLiteral("Licensed under the GNU General Public License, version 3 or later.\n"
                         "It comes with no warranty."),
          this))
{
    setObjectName(QStringLiteral("AboutDialog"));
    setWindowTitle(QStringLiteral("About Splitmere"));
    QFont nameFont = m_name->font();
    nameFont.setBold(true);
    // Scaled from the label's own font, so the name follows the desktop's text size: 10 points
    // become 14.
    nameFont.setPointSizeF(nameFont.pointSizeF() * 1.4);
    m_name->setFont(nameFont);
    // The name comes from the caller; by default a QLabel guesses the format and could take tags
    // in it as markup.
    m_credit->setTextFormat(Qt::PlainText);
    for (QLabel* label : { m_name, m_version, m_credit, m_licence })
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* icon = new QLabel(this);
    icon->setPixmap(QIcon(QStringLiteral(":/splitmere-icon")).pixmap(64, 64));
    icon->setAlignment(Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->addWidget(m_name);
    texts->addWidget(m_version);
    texts->addWidget(new QLabel(
        QStringLiteral("Splits a folder tree into numbered folders of a chosen size."), this));
    texts->addWidget(m_credit);
    texts->addWidget(m_licence);
    auto* top = new QHBoxLayout;
    top->addWidget(icon);
    top->addLayout(texts, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(buttons);
    // Holds the dialog at its size hint, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

} // namespace splitmere
