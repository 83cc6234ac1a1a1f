// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAbstractTableModel>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "model/address_notation.hpp"
#include "model/modbus_structure.hpp"
#include "model/workspace.hpp"

// The block last read on the Register tab, one row per register or bit. Registers show their
// address, unsigned and signed value, hex, binary, a value decoded with the row's own data type
// and byte order (a 32- or 64-bit type at its first register, the rows after it marked as part
// of it) and that type. Bits show their address and ON/OFF. Values that changed since the
// previous read are highlighted until the next one; a failed read greys the rows, which keep the
// last values.
//
// A read of the same start, count and kind updates the cells in place, so a view keeps its
// scroll position and selection; the cells' texts are made only when a view asks for them.
class DataTableModel : public QAbstractTableModel {
 public:
  enum Column { kAddress, kDec, kSigned, kHex, kBinary, kValue, kType, kRegisterColumns };

  struct RowFormat {
    Modbus::DataType type;
    Modbus::ByteOrder order;
  };

  explicit DataTableModel(QObject* parent = nullptr);

  // A successful read: values are registers, or bits as 0 and 1. functionCode picks the Modicon
  // digit of the Address column.
  void ShowBlock(uint16_t start, uint8_t functionCode, bool bits, std::vector<uint16_t> values);
  // A failed read: the rows stay, greyed, and failure() says why.
  void ShowFailure(const QString& why);

  void SetNotation(AddressNotation notation);
  AddressNotation notation() const { return notation_; }
  // The read group's type, order, scale and offset: the format of every row not set by hand.
  void SetDefaultFormat(RowFormat format, double scale, double offset);
  // Kept by address, so the choice stays over later reads of the block.
  void SetRowFormat(int row, RowFormat format);
  RowFormat FormatOf(int row) const;
  // A poll view's own per-address name, scale, offset and colour rule. With names shown the
  // table has a last column "Name".
  struct RowExtra {
    QString alias;
    std::optional<double> scale;
    std::optional<double> offset;
    ColourRule colour;
  };
  void SetNamesShown(bool shown);
  void SetRowExtra(int row, RowExtra extra);
  RowExtra ExtraOf(int row) const;
  const std::map<uint16_t, RowFormat>& rowFormats() const { return formats_; }
  const std::map<uint16_t, RowExtra>& rowExtras() const { return extras_; }
  // Formats and extras by address at once, as a loaded workspace gives them.
  void SetRows(std::map<uint16_t, RowFormat> formats, std::map<uint16_t, RowExtra> extras);
  // The colour rule's verdict on a row (None for a row inside a wider value).
  RowColour ColourOfRow(int row) const;
  // The Value cell's number with the row's scale and offset; nothing for a bit or a text.
  std::optional<double> ScaledValue(int row) const;
  int NameColumn() const { return namesShown_ ? columnCount() - 1 : -1; }

  // The row whose value covers this row (the row itself, unless a wider type above spans it).
  int OwnerOf(int row) const { return owner_[static_cast<size_t>(row)]; }

  bool bits() const { return bits_; }
  bool failed() const { return failed_; }
  const QString& failure() const { return failure_; }
  uint16_t start() const { return start_; }
  std::span<const uint16_t> values() const { return values_; }
  bool Changed(int row) const { return changed_[static_cast<size_t>(row)]; }
  QString AddressText(int row) const;

  // The rows (all when empty) with a header line, cells separated by tabs, lines by "\n".
  QString TabSeparated(const std::vector<int>& rows) const;
  // The whole table as the program's CSV files: ";" between fields, quoted where needed, a
  // header line, UTF-8.
  std::string Csv() const;

  // When set, the value cells (a register's Value, a bit's ON/OFF) are edited in place: called
  // with the row and the text typed; false keeps the cell as it was.
  std::function<bool(int row, const QString& text)> editValue;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

 private:
  QString CellText(int row, int column) const;
  bool IsValueCell(const QModelIndex& index) const;
  QString ValueText(int row) const;
  bool ValueChanged(int row) const;
  void UpdateOwners();
  void RefreshAll();

  uint16_t start_ = 0;
  uint8_t functionCode_ = Modbus::CodeByte(Modbus::FunctionCode::ReadHoldingRegisters);
  bool bits_ = false;
  bool failed_ = false;
  QString failure_;
  std::vector<uint16_t> values_;
  std::vector<bool> changed_;
  std::vector<int> owner_;
  AddressNotation notation_ = AddressNotation::PROTOCOL;
  RowFormat default_{Modbus::DataType::UINT16, Modbus::ByteOrder::BIG_ENDIAN};
  double scale_ = 1.0;
  double offset_ = 0.0;
  std::map<uint16_t, RowFormat> formats_;  // by address
  std::map<uint16_t, RowExtra> extras_;    // by address
  bool namesShown_ = false;
};

// "FLOAT32 BE" and the like: a type with its byte order, as the Type column shows it.
QString FormatName(DataTableModel::RowFormat format);
