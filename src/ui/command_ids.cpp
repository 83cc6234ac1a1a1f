// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/command_ids.hpp"

#include <QAbstractButton>
#include <QVariant>
#include <QWidget>

// Tags widgets with an integer id in a dynamic property and finds them again by searching the
// widget tree.
void SetCommandId(QWidget* widget, int id) {
  widget->setProperty(kCommandIdProperty, id);
}

QWidget* FindById(QWidget* root, int id) {
  if (root == nullptr) return nullptr;
  // A widget without the property reads as 0, so 0 cannot serve as an id.
  if (root->property(kCommandIdProperty).toInt() == id) return root;
  for (QWidget* child : root->findChildren<QWidget*>()) {
    if (child->property(kCommandIdProperty).toInt() == id) return child;
  }
  return nullptr;
}

QAbstractButton* FindButton(QWidget* root, int id) {
  return qobject_cast<QAbstractButton*>(FindById(root, id));
}
