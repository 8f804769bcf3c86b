#pragma once
// A certificate and the secret that holds its key's password, added and removed together on
// whichever server the console is attached to (locally or remotely alike), and the names the
// console proposes for new certificates. Each is a short sequence of IServer calls with no lock
// held between them: UI thread.

#include <string>
#include <string_view>

#include <boost/system/error_code.hpp>

#include "Manager/shell/interfaces.h"

namespace console {

// Adds the certificate with its key; with a non-empty `key_password` also the secret
// "PWD_NAME" (or "PWD_NAME_n" when that is taken) described "For TLS certificate NAME", whose
// name goes to `secret_name`. When the secret is refused the certificate is deleted again and
// the secret's error returned, so no encrypted key stays without its password. `secret_name`
// is emptied first and stays empty unless a secret was stored. No server: error 22.
Result<void> AddCertificateWithPassword(IServer* server, const std::string& name,
                                        const std::string& cert_pem, const std::string& key_pem,
                                        const std::string& key_password,
                                        std::string* secret_name = nullptr);

// Deletes the key-password secrets of certificate `name`: those named "PWD_NAME" or
// "PWD_NAME_<digits>" that carry its description (a user's own secret with that description
// but another name stays). When the list cannot be read, "PWD_NAME" alone. Best effort: errors
// are ignored.
void DeleteCertificatePasswordSecret(IServer* server, const std::string& name);

// "Certificate" + N: one more than the largest canonical number following "Certificate" among
// the stored names ("Certificate07", "Certificate-2" do not count); Certificate1 when there is
// none, the list fails or there is no server.
std::string MakeDefaultCertificateName(IServer* server);

// The first certificate's common name (else its first e-mail, DNS or IP alternative name) made
// a store name (other bytes become "_", at most 128); MakeDefaultCertificateName when the text
// gives none.
std::string SuggestCertificateName(IServer* server, std::string_view cert_pem);

// True for the generic error 17 (file exists): the certificate name is taken.
bool IsFileExistsError(const boost::system::error_code& ec);

}  // namespace console
