// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/data_table_model.hpp"

#include <QBrush>
#include <QColor>

#include "engine/function_code.hpp"
#include "model/interpretations.hpp"
#include "model/value_decoding.hpp"
#include "model/value_text.hpp"
#include "text/csv_field.hpp"
#include "text/language.hpp"

using Modbus::DataType;

namespace {

// Turns a block of 16-bit values from a read into table cells, and the same cell texts into
// clipboard text and CSV. ShowBlock and ShowFailure store the outcome of a read, UpdateOwners maps
// each row to the row whose value covers it, and the cell functions consult that map when a view
// asks. Formats and extras are keyed by address, start_ + row, so they outlast the block. Whatever
// alters the number of values or a row's type has to run UpdateOwners before views are told, since
// their requests index owner_ unchecked.
const QColor kChanged(255, 226, 122);
const QColor kGreyed(140, 140, 140);
const QColor kBelow(170, 205, 255);
const QColor kAbove(255, 170, 170);
const QColor kMasked(200, 240, 180);

const char* OrderShortName(Modbus::ByteOrder order) {
  switch (order) {
    case Modbus::ByteOrder::LITTLE_ENDIAN:
      return "LE";
    case Modbus::ByteOrder::BIG_ENDIAN_SWAP:
      return "BE swap";
    case Modbus::ByteOrder::LITTLE_ENDIAN_SWAP:
      return "LE swap";
    default:
      return "BE";
  }
}

// Pads to 16 digits and parts the two bytes: 5 becomes "00000000 00000101".
QString Binary(uint16_t v) {
  QString text = QString::number(v, 2).rightJustified(16, '0');
  text.insert(8, ' ');
  return text;
}

}  // namespace

QString FormatName(DataTableModel::RowFormat format) {
  return QString("%1 %2").arg(DataTypeName(format.type), OrderShortName(format.order));
}

DataTableModel::DataTableModel(QObject* parent) : QAbstractTableModel(parent) {}

void DataTableModel::ShowBlock(uint16_t start, uint8_t functionCode, bool bits,
                               std::vector<uint16_t> values) {
  // An empty table counts as a new shape, so the first block goes through the reset path.
  const bool sameShape = !values_.empty() && start == start_ && bits == bits_ &&
                         values.size() == values_.size() && functionCode == functionCode_;
  if (!sameShape) {
    beginResetModel();
    start_ = start;
    functionCode_ = functionCode;
    bits_ = bits;
    values_ = std::move(values);
    // There is no earlier value to compare with after a change of shape, so no row starts out
    // highlighted.
    changed_.assign(values_.size(), false);
    failed_ = false;
    failure_.clear();
    // Has to come before endResetModel(), after which views ask for cells and OwnerOf reads the
    // new map.
    UpdateOwners();
    endResetModel();
    return;
  }
  // The comparison needs the old values, so it runs before the move. The sizes are equal here, and
  // the owners stay valid because start, count and kind are the same.
  for (size_t i = 0; i < values.size(); ++i) changed_[i] = values[i] != values_[i];
  values_ = std::move(values);
  failed_ = false;
  failure_.clear();
  RefreshAll();
}

void DataTableModel::ShowFailure(const QString& why) {
  failed_ = true;
  failure_ = why;
  // Drops the marks but keeps values_, so the next good read of the same shape is compared with
  // the last good one.
  changed_.assign(values_.size(), false);
  RefreshAll();
}

void DataTableModel::SetNotation(AddressNotation notation) {
  notation_ = notation;
  RefreshAll();
}

void DataTableModel::SetDefaultFormat(RowFormat format, double scale, double offset) {
  default_ = format;
  scale_ = scale;
  offset_ = offset;
  UpdateOwners();
  RefreshAll();
}

void DataTableModel::SetRowFormat(int row, RowFormat format) {
  if (row < 0 || row >= rowCount()) return;
  // The key wraps at 16 bits like the address itself. A format set on a row inside a wider value
  // is stored but has no effect until that row owns its value.
  formats_[static_cast<uint16_t>(start_ + row)] = format;
  UpdateOwners();
  RefreshAll();
}

DataTableModel::RowFormat DataTableModel::FormatOf(int row) const {
  const auto it = formats_.find(static_cast<uint16_t>(start_ + row));
  return it == formats_.end() ? default_ : it->second;
}

void DataTableModel::SetNamesShown(bool shown) {
  // A full reset, because the number of columns changes and dataChanged covers only cells that
  // already exist.
  beginResetModel();
  namesShown_ = shown;
  endResetModel();
}

void DataTableModel::SetRowExtra(int row, RowExtra extra) {
  if (row < 0 || row >= rowCount()) return;
  // Name, scale, offset and colour don't alter how many registers a value spans, so the owners
  // need no update.
  extras_[static_cast<uint16_t>(start_ + row)] = std::move(extra);
  RefreshAll();
}

DataTableModel::RowExtra DataTableModel::ExtraOf(int row) const {
  const auto it = extras_.find(static_cast<uint16_t>(start_ + row));
  return it == extras_.end() ? RowExtra{} : it->second;
}

void DataTableModel::SetRows(std::map<uint16_t, RowFormat> formats,
                             std::map<uint16_t, RowExtra> extras) {
  // Both maps are replaced whole. Entries for addresses outside the present block stay and apply
  // once a block covers them.
  formats_ = std::move(formats);
  extras_ = std::move(extras);
  UpdateOwners();
  RefreshAll();
}

std::optional<double> DataTableModel::ScaledValue(int row) const {
  // The range is tested before OwnerOf, which indexes without a check. Rows inside a wider value
  // have no number of their own.
  if (bits_ || row < 0 || row >= rowCount() || OwnerOf(row) != row) return std::nullopt;
  const RowFormat format = FormatOf(row);
  const auto value = DecodeElementAt(values_, static_cast<size_t>(row), format.type, format.order);
  if (!value || std::holds_alternative<std::string>(*value)) return std::nullopt;
  const RowExtra extra = ExtraOf(row);
  // Scale and offset fall back to the defaults independently. A raw 250 with a row scale of 0.1
  // and a default offset of -40 gives -15.
  return numericValue(*value) * extra.scale.value_or(scale_) + extra.offset.value_or(offset_);
}

RowColour DataTableModel::ColourOfRow(int row) const {
  if (row < 0 || row >= rowCount()) return RowColour::None;
  // The rule is looked up at the owner's address, so all rows of a wide value get one colour, and
  // a rule stored for an inner row is not consulted.
  const int owner = OwnerOf(row);
  const auto it = extras_.find(static_cast<uint16_t>(start_ + owner));
  if (it == extras_.end()) return RowColour::None;
  return ColourOf(it->second.colour, ScaledValue(owner), values_[static_cast<size_t>(owner)]);
}

// Walks from value to value, each step as long as the type at its first row. Five registers of a
// 32-bit type give the owners 0, 0, 2, 2, 4: row 4 owns a value whose second register lies past
// the block, and std::min keeps the inner loop within owner_. The walk relies on a span of at
// least 1.
void DataTableModel::UpdateOwners() {
  owner_.assign(values_.size(), 0);
  size_t i = 0;
  while (i < values_.size()) {
    const size_t span =
        bits_ ? 1 : static_cast<size_t>(RegistersPerElement(FormatOf(static_cast<int>(i)).type));
    for (size_t k = i; k < std::min(values_.size(), i + span); ++k) {
      owner_[k] = static_cast<int>(i);
    }
    i += span;
  }
}

void DataTableModel::RefreshAll() {
  // Without rows there is no last cell to name in the signal.
  if (values_.empty()) return;
  emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

QString DataTableModel::AddressText(int row) const {
  if (static_cast<Modbus::FunctionCode>(functionCode_) == Modbus::FunctionCode::ReadFifoQueue) {
    // A FIFO queue's values all come from its one address: they are numbered, not addressed.
    return QString("%1 [%2]").arg(
        QString::fromStdString(FormatAddress(start_, notation_, functionCode_)),
        QString::number(row));
  }
  return QString::fromStdString(
      FormatAddress(static_cast<uint16_t>(start_ + row), notation_, functionCode_));
}

QString DataTableModel::ValueText(int row) const {
  const int owner = OwnerOf(row);
  if (owner != row) return QString(Tr("↳ part of %1", "↳ Teil von %1")).arg(AddressText(owner));
  const RowFormat format = FormatOf(row);
  const auto value = DecodeElementAt(values_, static_cast<size_t>(row), format.type, format.order);
  if (!value) return Tr("(incomplete)", "(unvollständig)");
  const RowExtra extra = ExtraOf(row);
  return QString::fromStdString(FormatValueText(
      *value, extra.scale.value_or(scale_), extra.offset.value_or(offset_), NumberForm::Display));
}

// A wide value has changed if any of its registers has. When only the second register of a 32-bit
// value differs, the Value cells of both rows are marked, but Dec, Hex and the like only in the
// second.
bool DataTableModel::ValueChanged(int row) const {
  const int owner = OwnerOf(row);
  for (size_t k = static_cast<size_t>(owner); k < owner_.size() && owner_[k] == owner; ++k) {
    if (changed_[k]) return true;
  }
  return false;
}

QString DataTableModel::CellText(int row, int column) const {
  const uint16_t v = values_[static_cast<size_t>(row)];
  if (column == kAddress) return AddressText(row);
  // NameColumn() is -1 while names are hidden and matches no column. The test precedes the bit
  // case because a bit table can have a name column too.
  if (column == NameColumn()) return ExtraOf(row).alias;
  if (bits_) return v != 0 ? "ON" : "OFF";
  switch (column) {
    case kDec:
      return QString::number(v);
    case kSigned:
      // The same 16 bits read as two's complement: 65535 shows as -1.
      return QString::number(static_cast<int16_t>(v));
    case kHex:
      // Only the digits are put in upper case, so the prefix keeps its small x: 255 gives 0x00FF.
      return "0x" + QString::number(v, 16).toUpper().rightJustified(4, '0');
    case kBinary:
      return Binary(v);
    case kValue:
      return ValueText(row);
    default:
      return OwnerOf(row) == row ? FormatName(FormatOf(row)) : QString();
  }
}

int DataTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(values_.size());
}

int DataTableModel::columnCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  // Two or three columns for bits, seven or eight for registers.
  return (bits_ ? 2 : kRegisterColumns) + (namesShown_ ? 1 : 0);
}

QVariant DataTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const int row = index.row();
  const int column = index.column();
  switch (role) {
    case Qt::DisplayRole:
      return CellText(row, column);
    case Qt::EditRole:
      return CellText(row, column);
    case Qt::ToolTipRole:
      // The whole text, whatever the column's width leaves of it.
      return CellText(row, column);
    case Qt::ForegroundRole:
      if (failed_) return QBrush(kGreyed);
      return {};
    case Qt::BackgroundRole: {
      // Greyed rows show neither change marks nor rule colours.
      if (failed_) return {};
      const bool valueColumn = bits_ ? column == 1 : column == kValue;
      const bool marked = column != kAddress && column != kType && column != NameColumn();
      // The change mark wins over the colour rule. Address, Type and Name cells are never marked,
      // so they go straight to the rule.
      if (marked && (valueColumn ? ValueChanged(row) : Changed(row))) return QBrush(kChanged);
      switch (ColourOfRow(row)) {
        case RowColour::Below:
          return QBrush(kBelow);
        case RowColour::Above:
          return QBrush(kAbove);
        case RowColour::Mask:
          return QBrush(kMasked);
        default:
          return {};
      }
    }
    case Qt::TextAlignmentRole:
      return column == kAddress || column == kType || column == kBinary
                 ? QVariant(Qt::AlignLeft | Qt::AlignVCenter)
                 : QVariant(Qt::AlignRight | Qt::AlignVCenter);
    default:
      return {};
  }
}

bool DataTableModel::IsValueCell(const QModelIndex& index) const {
  if (!index.isValid() || index.row() >= rowCount()) return false;
  if (bits_) return index.column() == 1;
  // A row inside a wider value can't be edited; its owner's cell stands for the whole value.
  return index.column() == kValue && OwnerOf(index.row()) == index.row();
}

Qt::ItemFlags DataTableModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags f = QAbstractTableModel::flags(index);
  if (editValue && IsValueCell(index)) f |= Qt::ItemIsEditable;
  return f;
}

bool DataTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || !editValue || !IsValueCell(index)) return false;
  // Nothing is stored here: values_ changes only through ShowBlock, and the callback's answer is
  // passed on to the view.
  return editValue(index.row(), value.toString());
}

QVariant DataTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole || orientation != Qt::Horizontal) return {};
  // Bit tables reuse the low column numbers, so these two tests come before the switch, which
  // would call the columns Dec and Signed.
  if (bits_ && section == 1) return "ON/OFF";
  if (section == NameColumn()) return QStringLiteral("Name");
  switch (section) {
    case kAddress:
      return Tr("Address", "Adresse");
    case kDec:
      return "Dec";
    case kSigned:
      return Tr("Signed", "Vorzeichen");
    case kHex:
      return "Hex";
    case kBinary:
      return Tr("Binary", "Binär");
    case kValue:
      return Tr("Value", "Wert");
    case kType:
      return Tr("Type", "Typ");
    default:
      return {};
  }
}

QString DataTableModel::TabSeparated(const std::vector<int>& rows) const {
  QString text;
  const int columns = columnCount();
  for (int c = 0; c < columns; ++c) {
    if (c > 0) text += '\t';
    text += headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
  }
  text += '\n';
  const auto appendRow = [&](int row) {
    for (int c = 0; c < columns; ++c) {
      if (c > 0) text += '\t';
      text += CellText(row, c);
    }
    text += '\n';
  };
  if (rows.empty()) {
    for (int row = 0; row < rowCount(); ++row) appendRow(row);
  } else {
    for (int row : rows) {
      // CellText indexes unchecked, so rows that no longer exist are skipped. The others keep the
      // caller's order.
      if (row >= 0 && row < rowCount()) appendRow(row);
    }
  }
  return text;
}

std::string DataTableModel::Csv() const {
  std::string text;
  const int columns = columnCount();
  // Takes a function from column to text, so the header and the rows share the same separators and
  // quoting.
  const auto appendLine = [&](const auto& cell) {
    for (int c = 0; c < columns; ++c) {
      if (c > 0) text += ';';
      AppendCsvField(text, cell(c).toStdString());
    }
    text += '\n';
  };
  appendLine([&](int c) { return headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(); });
  for (int row = 0; row < rowCount(); ++row) {
    appendLine([&](int c) { return CellText(row, c); });
  }
  return text;
}
