// Version history shown in the "Có gì mới" and change-log dialog, newest
// first; the first entry is the running version.
(function () {
  'use strict';

  const changelog = [
    {
      version: '1.4.0',
      date: '2026-10-22',
      title: 'Bản ổn định đầu tiên',
      items: [
        'Lõi ứng dụng viết lại bằng C++, chạy trong cửa sổ và khung hiển thị web gốc của hệ điều hành; có bản cho Linux x64, chưa có cập nhật tự động.',
        'Mới: kỹ năng (SKILL.md) và tự học sau mỗi tác vụ (ký ức + kỹ năng); MCP qua stdio và HTTP; tìm kiếm và đọc web; tạo tệp PowerPoint, Word, Excel.',
        'Mới: bộ cài Windows x64 (chưa ký, SmartScreen có thể cảnh báo: chọn Thông tin thêm, rồi Vẫn chạy), kèm lệnh cài PowerShell một dòng.',
        'Giao diện mới Nelai, font Be Vietnam Pro.',
        'Mới: so sánh nhiều model cùng lúc, chỉ dẫn và model riêng cho từng hội thoại, xuất và nhập từng hội thoại, mức suy luận Extra và Max, mẫu nhà cung cấp LM Studio, danh sách cài nhanh máy chủ MCP.',
        'Đã bỏ: chế độ làm việc nhóm cùng các agent, bộ dựng video, tự động cập nhật, ô nhập nhanh toàn cục, nhập dữ liệu từ Cherry Studio và ChatGPT, tạo tệp PDF và MP4, đọc chữ từ tệp PDF đính kèm, và OAuth cho MCP.',
        'Thêm thông báo giấy phép Apache-2.0 (tệp NOTICE) cho phần mã kế thừa từ bộ dựng video đã bỏ.',
      ],
    },
    {
      version: '1.3.1-beta.1',
      date: '2026-10-19',
      title: 'Nhận diện mới',
      items: [
        'Logo và biểu tượng ứng dụng mới.',
        'Giao diện ứng dụng làm mới theo màu thương hiệu Orvix.',
        'Nhà cung cấp Orvix mặc định kết nối tới máy chủ dịch vụ của Orvix.',
        'Bảo mật: API key không bao giờ ghi dạng chữ thường khi máy thiếu kho khóa; máy chủ MCP chỉ chạy các trình chạy phổ biến (node, npx, python3, uvx...); kiểm tra chặt dữ liệu giữa giao diện và tiến trình chính.',
        'Thêm nút Xóa toàn bộ dữ liệu và đặt lại app trong Cài đặt; danh sách hội thoại dài được dựng từng đợt.',
      ],
    },
    {
      version: '1.3.0-beta.1',
      date: '2026-10-19',
      title: 'Đổi tên thành Orvix',
      items: [
        'Ứng dụng có tên mới là Orvix, cùng địa chỉ trang web mới của nhà phát triển.',
        'Orvix cài như một ứng dụng riêng. Để chuyển dữ liệu: ở app cũ chọn Cài đặt → Xuất sao lưu, ở Orvix chọn Nhập sao lưu. Sao lưu của app cũ nhập được nguyên vẹn; khóa API không nằm trong sao lưu nên cần nhập lại.',
      ],
    },
    {
      version: '1.2.0-beta.1',
      date: '2026-10-19',
      title: 'Dựng video MP4',
      items: [
        'AI dựng video MP4 thật theo yêu cầu: motion graphic, tiêu đề chuyển động, biểu đồ động. Video được vẽ bằng mã và render ngay trên máy bạn, tối đa 30 giây, 1080p.',
        'Thẻ tệp mở video bằng trình phát mặc định của máy.',
      ],
    },
    {
      version: '1.1.1-beta.2',
      date: '2026-10-19',
      title: 'Cài đặt và cập nhật mượt hơn',
      items: [
        'Lệnh cài nhanh trên Windows và Linux hoạt động giống macOS.',
        'Khi bản mới không tự cài được vì khác chữ ký, nút Cập nhật mở trang tải kèm giải thích thay vì báo lỗi chữ ký.',
      ],
    },
    {
      version: '1.1.0-beta.2',
      date: '2026-10-19',
      title: 'Tạo tệp thật ngay trong chat',
      items: [
        'AI tạo tệp thật theo yêu cầu: PowerPoint, Word, Excel, PDF và tệp văn bản/mã. Tệp hiện trong chat với nút Mở và Tải xuống.',
        'Cài nhanh bằng một dòng lệnh Terminal (macOS, Linux, Windows), có kiểm tra SHA-256 của bộ cài.',
        'Cập nhật mở thẳng trang tải, nơi bạn chọn đúng bản cho máy mình.',
      ],
    },
    {
      version: '1.0.0-beta.1',
      date: '2026-10-17',
      title: 'Bản beta đầu tiên',
      items: [
        'Dùng nhiều nhà cung cấp AI cùng lúc, chọn model trong một menu.',
        'Mức suy luận theo từng model.',
        'Công cụ MCP: mỗi lần model gọi công cụ đều chờ bạn duyệt.',
        'Khóa API và lịch sử hội thoại được mã hóa trên máy.',
        'Tự cập nhật ngay trong app.',
      ],
    },
  ];

  self.OrvixLib = Object.assign({}, self.OrvixLib || {}, { changelog });
})();
