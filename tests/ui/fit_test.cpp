// Every control of every page lies inside the 790 x 840 client area and gets at least the size
// it asks for, in both languages, at both default font sizes of the desktop.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabBar>
#include <QTabWidget>

#include "test_window.hpp"
#include "ui/command_ids.hpp"
#include "ui/connection_panel.hpp"

namespace {

// Controls are checked whole; containers are checked and searched further.
bool IsControl(const QWidget* w) {
  return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QLabel*>(w) ||
         qobject_cast<const QLineEdit*>(w) || qobject_cast<const QComboBox*>(w) ||
         qobject_cast<const QAbstractScrollArea*>(w) || qobject_cast<const QTabBar*>(w);
}

QString Describe(const QWidget* w) {
  QString text;
  if (auto* b = qobject_cast<const QAbstractButton*>(w)) text = b->text();
  if (auto* l = qobject_cast<const QLabel*>(w)) text = l->text();
  if (auto* e = qobject_cast<const QLineEdit*>(w)) text = e->text();
  return QString("%1 \"%2\"").arg(w->metaObject()->className(), text);
}

// Checks one visible widget: inside the window and inside every ancestor (which clips it), and
// at least its minimum size hint.
void CheckFits(const QWidget* window, const QWidget* w, const QString& where) {
  const QRect inWindow(w->mapTo(window, QPoint(0, 0)), w->size());
  SCOPED_TRACE((where + ": " + Describe(w)).toStdString());
  EXPECT_TRUE(window->rect().contains(inWindow))
      << inWindow.x() << "," << inWindow.y() << " " << inWindow.width() << "x" << inWindow.height();
  for (const QWidget* a = w->parentWidget(); a != nullptr && a != window; a = a->parentWidget()) {
    const QRect ancestor(a->mapTo(window, QPoint(0, 0)), a->size());
    EXPECT_TRUE(ancestor.contains(inWindow)) << "clipped by " << Describe(a).toStdString();
  }
  const QSize hint = w->minimumSizeHint();
  if (hint.isValid()) {
    EXPECT_GE(w->width(), hint.width());
    EXPECT_GE(w->height(), hint.height());
  }
}

int CheckTree(const QWidget* window, const QWidget* root, const QString& where) {
  int checked = 0;
  for (const QObject* child : root->children()) {
    const auto* w = qobject_cast<const QWidget*>(child);
    if (w == nullptr || !w->isVisible()) continue;
    CheckFits(window, w, where);
    ++checked;
    if (!IsControl(w)) checked += CheckTree(window, w, where);
  }
  return checked;
}

TEST(Layout, EveryControlOfEveryPageFitsTheClientArea) {
  const QFont savedFont = QApplication::font();
  for (int points : {9, 10}) {
    QApplication::setFont(QFont("DejaVu Sans", points));
    for (bool english : {true, false}) {
      for (int transport : {kIdTcp, kIdRtu, kIdRtuOverTcp}) {
        TestWindow t(english);
        MainWindow& w = *t.window;
        t.Click(transport);
        w.show();
        for (int page = 0; page < w.tabs().count(); ++page) {
          w.tabs().setCurrentIndex(page);
          ProcessPending();
          const QString where = QString("%1 pt, %2, %3, page %4")
                                    .arg(points)
                                    .arg(english ? "English" : "German")
                                    .arg(transport == kIdTcp   ? "TCP"
                                         : transport == kIdRtu ? "RTU"
                                                               : "RTU over TCP")
                                    .arg(page);
          const int checked = CheckTree(&w, &w, where);
          EXPECT_GT(checked, 20) << where.toStdString();  // the panel alone has more
        }
      }
    }
  }
  QApplication::setFont(savedFont);
}

}  // namespace
