#pragma once
// The collector settings' "Network Interfaces" page: one grid category per syslog listener
// (UDP, TCP or TLS) over the `/network` array of collector.config.json. Verbs add listeners,
// each category's button deletes it, and while no listener is left a red hint category stands
// in their place. The rules (captions, keep-previous checks, TLS row visibility, the save with
// its duplicate warning and certificate offer) live in Manager/Settings/network_rules.h; these
// classes show them. The TLS listener's allow-list counts come from the collector each time
// the rows that show them appear. UI thread only.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <boost/json/fwd.hpp>
#include <wx/propgrid/props.h>

#include "Manager/Settings/network_rules.h"
#include "Manager/app/grid/property_grid.h"
#include "Manager/app/grid/property_items.h"
#include "Manager/app/grid/sets.h"
#include "syslog/receiver/receiver_config.h"

class CPGINumber;
class CPGIWithCertificates;
class CPGIWithSecrets;
class CSetsNetwork;
class ICollector;
class IServer;

// A yes/no row: "Yes" = 1, "No" = 0.
class CPGIYesNo : public wxEnumProperty, public CPGItemHooks {
 public:
  CPGIYesNo(const wxString& label, const wxString& name, bool value);
  bool IsYes() const { return GetValue().GetLong() == 1; }
};

// The inactive-timeout row: "Disabled" for 0, else seconds.
class CTimeout : public wxIntProperty {
 public:
  using wxIntProperty::wxIntProperty;
  wxString ValueToString(wxVariant& value, int flags = 0) const override;
};

// One listener. Its kind is fixed when it is made; the caption follows its address and port.
class CInterface : public CPGIWithButtons<wxStringProperty>, public sets::INetworkListener {
 public:
  static constexpr int kDeleteButton = 1;

  sets::ListenerKind Kind() const override { return kind_; }

  // The common rows from `record`, and the caption.
  void SetConfig(const syslog::IntfConfig& record);
  // The common rows into `record` under the keep-previous checks.
  void GetConfig(syslog::IntfConfig& record) const;
  // "Interface: <type>/<address>/<port>" from the rows as they stand.
  void RefreshCaption();

  std::string AddressText() const;
  std::int32_t PortValue() const;

  std::vector<RowButton> GetRowButtons() const override;
  // Asks, then removes the listener from the page.
  void OnInplaceButtonDown(int id) override;
  // A row below changed (address or port): the caption follows.
  void OnValueChanged(const wxString& text) override;

 protected:
  CInterface(CSetsNetwork& page, sets::ListenerKind kind, const wxString& name);
  // The rows of every listener, then the kind's own rows, then "Advanced": a derived class's
  // constructor calls these in that order.
  void AddCommonRows();
  void AddAdvancedRows(bool stream);

  CSetsNetwork& page_;
  sets::ListenerKind kind_;
  wxPGProperty* address_ = nullptr;
  CPGINumber* port_ = nullptr;
  wxPGProperty* advanced_ = nullptr;
  CPGINumber* max_msg_len_ = nullptr;
  wxIntProperty* socket_buffer_ = nullptr;
  CPGIYesNo* octet_count_ = nullptr;
  CPGIYesNo* cr_lf_ = nullptr;
  CTimeout* timeout_ = nullptr;
};

class CUdpInterface : public CInterface {
 public:
  CUdpInterface(CSetsNetwork& page, const wxString& name);
  void SetConfig(const syslog::UdpIntfConfig& record);
  syslog::UdpIntfConfig TakeUdp() override;

 private:
  syslog::UdpIntfConfig kept_;
};

// The rows TCP and TLS listeners share.
class CStreamInterface : public CInterface {
 public:
  void SetConfig(const syslog::StreamIntfConfig& record);
  void GetConfig(syslog::StreamIntfConfig& record) const;

 protected:
  using CInterface::CInterface;
  void AddStreamRows();

  CPGINumber* connections_ = nullptr;
  CPGIYesNo* replace_older_ = nullptr;
};

class CTcpInterface : public CStreamInterface {
 public:
  CTcpInterface(CSetsNetwork& page, const wxString& name);
  void SetConfig(const syslog::TcpIntfConfig& record);
  syslog::TcpIntfConfig TakeTcp() override;

 private:
  syslog::TcpIntfConfig kept_;
};

// The client-certificate mode row: a change tells the listener (its grandparent).
class CPropertyItemTlsEnum : public wxEnumProperty, public CPGItemHooks {
 public:
  using wxEnumProperty::wxEnumProperty;
  void OnValueChanged(const wxString& text) override;
};

// The fingerprints row: its text is the allowed count, shown with no text box; the browse
// button or a double-click opens the list.
class CPGITlsFingerprints : public CPGIWithButtons<wxStringProperty> {
 public:
  static constexpr int kBrowseButton = 100;
  CPGITlsFingerprints(const wxString& label, const wxString& name, std::function<void()> open);
  const wxPGEditor* DoGetEditorClass() const override { return RowButtonsOnlyEditor(); }
  std::vector<RowButton> GetRowButtons() const override;
  void OnInplaceButtonDown(int id) override;
  bool OnDoubleClick() override {
    open_();
    return true;
  }

 private:
  std::function<void()> open_;
};

// "Allow any name (no check)" = 0 or "<n> allowed" = 1; with 1 a browse button opens the list.
class CPGITlsAllowByName : public CPGIWithButtons<wxEnumProperty> {
 public:
  static constexpr int kBrowseButton = 100;
  CPGITlsAllowByName(const wxString& label, const wxString& name, std::function<void()> changed,
                     std::function<void()> open);

  // The count entry's text follows `count`; the row's value is not changed.
  void SetAllowedCount(std::int32_t count);
  std::int32_t AllowedCount() const { return count_; }
  bool AllowsByList() const { return GetValue().GetLong() == 1; }

  const wxPGEditor* DoGetEditorClass() const override { return RowButtonsChoiceEditor(); }
  std::vector<RowButton> GetRowButtons() const override;
  void OnInplaceButtonDown(int id) override;
  void OnValueChanged(const wxString& text) override;
  bool OnDoubleClick() override;

 private:
  std::int32_t count_ = 0;
  std::function<void()> changed_;
  std::function<void()> open_;
};

class CTlsInterface : public CStreamInterface {
 public:
  CTlsInterface(CSetsNetwork& page, const wxString& name, IServer* server);
  void SetConfig(const syslog::TlsIntfConfig& record);
  syslog::TlsIntfConfig TakeTls() override;
  // A generated certificate: chosen on the certificate row, its key password filled in.
  void SetCertificate(const std::string& name) override;

  void UpdateVisibility();
  void RefreshFingerprintCount();
  void RefreshNameCount();
  void EditFingerprints();
  void EditNames();
  void OnValueChanged(const wxString& text) override;

  // The rows, for the page's tests.
  wxPGProperty* MinProtocolRow() const { return min_protocol_; }
  CPGIWithCertificates* CertificateRow() const { return certificate_; }
  CPGIWithSecrets* KeyPasswordRow() const { return key_password_; }
  wxPGProperty* ClientAuthRow() const { return client_auth_; }
  CPGIYesNo* SelfSignedRow() const { return self_signed_; }
  CPGITlsFingerprints* FingerprintsRow() const { return fingerprints_; }
  CPGIWithCertificates* CaRow() const { return ca_; }
  CPGIYesNo* ByIpRow() const { return by_ip_; }
  CPGITlsAllowByName* ByNameRow() const { return by_name_; }

 private:
  void AddTlsRows(IServer* server);
  sets::TlsValues Values() const;
  std::int32_t QueryCount(bool names) const;

  syslog::TlsIntfConfig kept_;
  // Held apart from its row: a stored value no entry stands for (0, no minimum) stays.
  std::int32_t min_protocol_value_ = 3;
  std::string certificate_name_;
  std::string ca_name_;
  wxPGProperty* tls_options_ = nullptr;
  wxPGProperty* min_protocol_ = nullptr;
  CPGIWithCertificates* certificate_ = nullptr;
  CPGIWithSecrets* key_password_ = nullptr;
  wxPGProperty* client_auth_ = nullptr;
  CPGIYesNo* self_signed_ = nullptr;
  CPGITlsFingerprints* fingerprints_ = nullptr;
  CPGIWithCertificates* ca_ = nullptr;
  CPGIYesNo* by_ip_ = nullptr;
  CPGITlsAllowByName* by_name_ = nullptr;
  bool built_ = false;
};

class CSetsNetwork : public CSets {
 public:
  enum Verb { kAddUdp = 0, kAddTcp = 1, kAddTls = 2 };

  // Null back ends: the running console's.
  explicit CSetsNetwork(IServer* server = nullptr, ICollector* collector = nullptr);

  void Create(wxWindow* parent) override;
  std::string GetHelpId() const override { return "sets-network-interfaces"; }
  void Load(const boost::json::value& document) override;
  void Save(boost::json::value& document, bool validate) override;

  // 0 adds a UDP, 1 a TCP, 2 a TLS listener; other ids do nothing. The new listener, or null.
  CInterface* OnVerb(int id);
  // The red "No Network Interfaces" category while no listener is left.
  void UpdateEmptyHint();
  bool EmptyHintShown() const { return empty_hint_; }
  std::vector<CInterface*> Interfaces() const;
  // Removes a listener (after the user agreed).
  void DeleteInterface(CInterface& listener);

  ICollector* Collector() const { return collector_; }

 private:
  CInterface* AddInterface(sets::ListenerKind kind);
  // The question and the creation dialog of a save that finds a TLS listener without a
  // certificate; the new certificate's name, or empty.
  std::string OfferCertificate();

  IServer* server_;
  ICollector* collector_;
  bool empty_hint_ = false;
  int next_name_ = 1;
};
