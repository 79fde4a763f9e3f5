// Node-RED settings for the Torvanel flow (node-red-flow.json): the flow's
// HTTP endpoints on this machine only, and no editor or admin API, so that
// nothing reachable can change the flow or the commands it runs.
// Start with: node-red --settings /path/to/node-red-settings.js
module.exports = {
  flowFile: "node-red-flow.json",
  uiHost: "127.0.0.1",
  uiPort: 1880,
  // false: no editor and no admin API at all. To edit the flow, run an
  // editor elsewhere, or set httpAdminRoot and protect it with adminAuth.
  httpAdminRoot: false,
  httpNodeRoot: "/",
  // The flow holds no credentials.
  credentialSecret: false,
  // No nodes from the registry: the flow needs Node-RED's own only.
  externalModules: {
    autoInstall: false,
    palette: { allowInstall: false },
    modules: { allowInstall: false },
  },
  logging: { console: { level: "info", metrics: false, audit: false } },
};
