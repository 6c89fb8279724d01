// autoresp.dat and gateways.dat: what a delivery reads from them, and what their editors write.
#include <gtest/gtest.h>

#include <string>

#include "TablesHome.h"
#include "tables/AutoResponseEditor.h"
#include "tables/GatewayEditor.h"

namespace korvane {
namespace {

using DeliveryTablesTest = test::TablesHome;

TEST_F(DeliveryTablesTest, AutoResponderSettings) {
    home.Write("away.rsp", "Away\r\n");
    home.Write("notify", "#!/bin/sh\r\n");
    // One section per mailbox with MailBackFile, RunProcess and PassMessage keys; ann's process
    // path carries a trailing space, which is still expected to find the file.
    home.Write("autoresp.dat", "[ann]\r\nMailBackFile=" + home.At("away.rsp") +
                                   "\r\nRunProcess=" + home.At("notify") +
                                   " \r\nPassMessage=yes\r\n"
                                   "[bob]\r\nMailBackFile=" +
                                   home.At("missing.rsp") +
                                   "\r\nPassMessage=No\r\n"
                                   "[cat]\r\nRunProcess=" +
                                   home.Path() + "\r\n");
    ServerContext server = Server();
    // Looked up as "ANN", so section names match ignoring case.
    AutoResponseEditor::Entry ann = AutoResponseEditor::Read(server, "ANN");
    EXPECT_EQ(ann.mailBackFile, home.At("away.rsp"));
    EXPECT_TRUE(ann.passMessage);
    EXPECT_TRUE(AutoResponseEditor::SendAutoResponse(server, "ann"));
    EXPECT_TRUE(AutoResponseEditor::RunAutoProcess(server, "ann"));
    // A missing file, or a directory, counts as not set.
    EXPECT_FALSE(AutoResponseEditor::SendAutoResponse(server, "bob"));
    EXPECT_FALSE(AutoResponseEditor::RunAutoProcess(server, "cat"));
    EXPECT_FALSE(AutoResponseEditor::SendAutoResponse(server, "nobody"));

    // Apply with both paths empty removes the section: nothing is sent or run any more.
    ASSERT_TRUE(AutoResponseEditor::Apply(server, "ann", {}));
    EXPECT_FALSE(AutoResponseEditor::SendAutoResponse(server, "ann"));
    EXPECT_EQ(home.Read("autoresp.dat").find("[ann]"), std::string::npos);
    // Fields in order mailBackFile, runProcess, passMessage; all three keys are written, the flag
    // as "No".
    ASSERT_TRUE(AutoResponseEditor::Apply(server, "dan", {home.At("away.rsp"), "", false}));
    EXPECT_NE(home.Read("autoresp.dat")
                  .find("[dan]\r\nMailBackFile=" + home.At("away.rsp") +
                        "\r\nRunProcess=\r\nPassMessage=No\r\n"),
              std::string::npos);
}

TEST_F(DeliveryTablesTest, GatewaySettings) {
    // [Gateways] maps each domain to a section name; a domain's settings live in that section,
    // which may be missing.
    home.Write(
        "gateways.dat",
        "[Gateways]\r\nbranch.example.org=branch.example.org\r\nbare.example=bare.example\r\n"
        "empty.example=\r\n"
        "[Branch.Example.Org]\r\nMessages=c:\\gw\\in\\\r\nFiles=/gw/files\r\n"
        "AutoExtract=no\r\nMBF=SHORT\r\n");
    ServerContext server = Server();
    GatewayEditor::Gateway gw;
    // Domain and section name both match ignoring case.
    ASSERT_TRUE(GatewayEditor::GetGatewayPath(server, "BRANCH.example.org", gw));
    // A trailing backslash is replaced by '/', and a directory with no trailing separator gets one
    // appended.
    EXPECT_EQ(gw.messages, "c:\\gw\\in/");
    EXPECT_EQ(gw.files, "/gw/files/");
    EXPECT_FALSE(gw.autoExtract);
    EXPECT_EQ(gw.format, "SHORT");

    // Listed without a section: a gateway with empty directories, extraction on, RFC822.
    ASSERT_TRUE(GatewayEditor::GetGatewayPath(server, "bare.example", gw));
    EXPECT_TRUE(gw.messages.empty());
    EXPECT_TRUE(gw.autoExtract);
    EXPECT_EQ(gw.format, "RFC822");
    // A domain listed with an empty value counts as no gateway, like one not listed at all.
    EXPECT_FALSE(GatewayEditor::GetGatewayPath(server, "empty.example", gw));
    EXPECT_FALSE(GatewayEditor::GetGatewayPath(server, "example.net", gw));

    // Saving and removing.
    GatewayEditor::Gateway made;
    made.messages = "/var/gw/in";
    // Only the messages directory is set; reading back shows it stored with '/' appended.
    ASSERT_TRUE(GatewayEditor::Save(server, "new.example", made));
    ASSERT_TRUE(GatewayEditor::GetGatewayPath(server, "new.example", gw));
    EXPECT_EQ(gw.messages, "/var/gw/in/");
    // After removal the domain is no longer found.
    ASSERT_TRUE(GatewayEditor::Remove(server, "new.example"));
    EXPECT_FALSE(GatewayEditor::GetGatewayPath(server, "new.example", gw));
}

}  // namespace
}  // namespace korvane
