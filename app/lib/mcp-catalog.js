// Quick-install catalogue of the "Kết nối" page: ready-made MCP server
// configurations, grouped by task. Every entry starts its server through npx
// with a pinned release, so an install always runs the same code; the pins
// name versions published on the npm registry. Data only: the page draws
// the cards and sends the install.
(function () {
  'use strict';

  const GROUPS = Object.freeze(['Tệp trên máy', 'Ghi nhớ và suy luận', 'Trình duyệt', 'Tra cứu tài liệu']);

  const pinned = (pkg, version) => Object.freeze(['-y', pkg + '@' + version]);

  function item(fields) {
    const extraArgs = Object.freeze(fields.extraArgs || []);
    return Object.freeze(Object.assign({}, fields, {
      command: 'npx',
      extraArgs,
      args: Object.freeze(fields.npxArgs.concat(extraArgs)),
      permissions: Object.freeze(fields.permissions),
    }));
  }

  const ITEMS = Object.freeze([
    item({
      id: 'tephien-may',
      name: 'Tệp trên máy',
      desc: 'Đọc, ghi, tìm file trong một thư mục bạn chỉ định.',
      group: 'Tệp trên máy',
      npxArgs: pinned('@modelcontextprotocol/server-filesystem', '2026.8.31'),
      extraArgs: ['/duong/dan/thu-muc'],
      permissions: ['Đọc và ghi tệp trong thư mục bạn chọn', 'Tạo, xóa và đổi tên thư mục'],
      edit: true,
    }),
    item({
      id: 'bo-nho',
      name: 'Bộ nhớ',
      desc: 'Ghi nhớ thông tin về bạn giữa các hội thoại.',
      group: 'Ghi nhớ và suy luận',
      npxArgs: pinned('@modelcontextprotocol/server-memory', '2026.8.31'),
      permissions: ['Ghi dữ liệu lên đĩa (tệp JSONL cục bộ)', 'Giữ ghi nhớ giữa các cuộc trò chuyện'],
      edit: false,
    }),
    item({
      id: 'suy-luan-buoc',
      name: 'Suy luận từng bước',
      desc: 'Giúp model chia nhỏ bài toán phức tạp.',
      group: 'Ghi nhớ và suy luận',
      npxArgs: pinned('@modelcontextprotocol/server-sequential-thinking', '2026.8.31'),
      permissions: ['Chỉ suy luận, không truy cập tệp hoặc mạng'],
      edit: false,
    }),
    item({
      id: 'trinh-duyet',
      name: 'Trình duyệt',
      desc: 'Mở trang web, bấm, điền form bằng Playwright.',
      group: 'Trình duyệt',
      npxArgs: pinned('@playwright/mcp', '0.0.83'),
      permissions: ['Mở và điều khiển trình duyệt', 'Truy cập mạng', 'Lưu hồ sơ trình duyệt trên đĩa'],
      edit: false,
    }),
    item({
      id: 'tai-lieu-thu-vien',
      name: 'Tài liệu thư viện',
      desc: 'Tra cứu tài liệu mới nhất của các thư viện lập trình.',
      group: 'Tra cứu tài liệu',
      npxArgs: pinned('@upstash/context7-mcp', '4.1.1'),
      permissions: ['Truy cập mạng để tra cứu tài liệu', 'Gửi tên thư viện cần tra cứu lên dịch vụ Context7'],
      edit: false,
    }),
  ]);

  function grouped() {
    return GROUPS.map((group) => ({ group, items: ITEMS.filter((i) => i.group === group) }))
      .filter((g) => g.items.length > 0);
  }

  function byId(id) {
    return ITEMS.find((i) => i.id === id) || null;
  }

  self.OrvixLib = Object.assign({}, self.OrvixLib || {}, {
    mcpCatalog: { GROUPS, ITEMS, grouped, byId },
  });
})();
