#pragma once
// The icons of the workspace's menu entries, one per tab kind; pdvMenuIcon (pdv_icons.h)
// draws them.
namespace velmora::ui {

enum class PdvMenuIcon {
  Overview,
  Sell,
  Cash,
  History,
  Reports,
  Registers,
  Products,
  Clients,
  Staff,
  Suppliers,
  Carriers,
  Categories,
  FiscalQueue,
  Receipts,
  Nfe55,
  FiscalSettings,
  Orders,
  Payable,
  Receivable,
  Banks,
  BankSlips,
  Whatsapp,
  Erp,
  Updates
};

}  // namespace velmora::ui
