#pragma once
// CSetsHttpEndpoints: the page of the web services the server's HTTP exporter sends requests to
// ("/http_endpoints"), one CHttpEndpoint per endpoint, built like the e-mail accounts page.
// UI thread only.

#include <string>

#include <boost/json/fwd.hpp>

#include "Manager/app/grid/sets_entry_list.h"
#include "features/http_endpoint.h"

class CPGIActive;
class CPGIMultilineEditor;
class CPGIWithSecrets;

class CHttpEndpoint : public CListEntryCategory {
 public:
  CHttpEndpoint(const wxString& row_name, const HttpEndpoint& endpoint);

  void BuildItems(bool can_test) override;
  std::string NameText() const override;
  // The endpoint as shown; with `validate` the first failing check throws CSetsError. The
  // credentials are stored only with basic authentication. The loaded record stays as it was.
  HttpEndpoint StoreTo(bool validate) const;

  wxPGProperty* name = nullptr;
  wxPGProperty* user_agent = nullptr;
  wxPGProperty* server = nullptr;
  wxPGProperty* request_type = nullptr;
  CPGIMultilineEditor* headers = nullptr;
  wxPGProperty* content_type = nullptr;
  CPGIActive* authentication = nullptr;
  wxPGProperty* username = nullptr;
  CPGIWithSecrets* password = nullptr;

 protected:
  void RunTest() override;

 private:
  HttpEndpoint m_endpoint;
};

class CSetsHttpEndpoints : public CSetsEntryList {
 public:
  std::string GetHelpId() const override { return "sets-http-endpoints"; }
  void Create(wxWindow* parent) override;
  void Load(const boost::json::value& document) override;
  void Save(boost::json::value& document, bool validate) override;

  // The verb: a new endpoint "EP <n>", open, unless there are 20 already.
  void AddEndpoint();
};
